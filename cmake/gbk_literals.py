#!/usr/bin/env python3
"""Copies C++ sources with the text of their string and character literals
turned into octal escapes of its GBK bytes: what -fexec-charset=GBK makes of
them, for a compiler that takes no such option (clang, in the fuzz build).
Comments and everything outside literals are copied unchanged; prefixed
literals (u8, u, U, L) and raw strings keep their text.

Usage: gbk_literals.py OUT_DIR SOURCE...   (each SOURCE lands in OUT_DIR
under its own file name)."""
import os
import sys


def convert(text):
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(text[i:j])
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(text[i:j])
            i = j
        elif c in "\"'":
            # A prefix (u8, u, U, L, R) right before the quote keeps the
            # literal as written.
            k = i
            while k > 0 and (text[k - 1].isalnum() or text[k - 1] == "_"):
                k -= 1
            prefix = text[k:i]
            if c == '"' and prefix.endswith("R"):
                delim_end = text.index("(", i)
                delim = text[i + 1:delim_end]
                j = text.index(")" + delim + '"', delim_end) + len(delim) + 2
                out.append(text[i:j])
                i = j
                continue
            plain = prefix == "" or not prefix[-1] in "uUL8"
            j = i + 1
            lit = [c]
            while j < n and text[j] != c:
                if text[j] == "\\":
                    lit.append(text[j:j + 2])
                    j += 2
                    continue
                ch = text[j]
                if plain and ord(ch) > 127:
                    lit.append("".join("\\%03o" % b for b in ch.encode("gbk")))
                else:
                    lit.append(ch)
                j += 1
            lit.append(c)
            out.append("".join(lit))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for src in sys.argv[2:]:
        with open(src, encoding="utf-8") as f:
            text = convert(f.read())
        dst = os.path.join(out_dir, os.path.basename(src))
        old = None
        if os.path.exists(dst):
            with open(dst, encoding="utf-8") as f:
                old = f.read()
        if old != text:
            with open(dst, "w", encoding="utf-8") as f:
                f.write(text)


if __name__ == "__main__":
    main()
