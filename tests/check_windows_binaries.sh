#!/bin/sh
# The Windows binaries as shipped: the provider exports its factory and
# nothing else, and neither file needs a DLL that Windows does not have
# itself (no MinGW runtime beside them).
# Usage: check_windows_binaries.sh OBJDUMP veltodb.dll veltodb-upgrade.exe
set -eu
objdump=$1
dll=$2
exe=$3
exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk 'NR > 1 && NF { print $NF }')
if [ "$exports" != "CreateVeltoDB" ]; then
  echo "FAIL: $dll exports: $exports"
  exit 1
fi
for file in "$dll" "$exe"; do
  for needed in $("$objdump" -p "$file" | awk '/DLL Name:/ { print $3 }'); do
    case $(echo "$needed" | tr '[:upper:]' '[:lower:]') in
      kernel32.dll | msvcrt.dll) ;;
      *)
        echo "FAIL: $file needs $needed"
        exit 1
        ;;
    esac
  done
done
echo "veltodb.dll exports only CreateVeltoDB; both files need only KERNEL32.dll and msvcrt.dll"
