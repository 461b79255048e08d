#include "support/sleeps.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace testing_support {

namespace {

std::mutex guard;
std::vector<unsigned> taken;  // under guard
using SleepFn = void(WINAPI*)(DWORD);
SleepFn real_sleep = nullptr;

void WINAPI CountingSleep(DWORD ms) {
  {
    std::lock_guard<std::mutex> lock(guard);
    taken.push_back(static_cast<unsigned>(ms));
  }
  real_sleep(ms);
}

// The import table's slot for `function` of `dll` in `module`.
void** ImportSlot(HMODULE module, const char* dll, const char* function) {
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return nullptr;
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name != 0; imp++) {
    if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) continue;
    DWORD names_at = imp->OriginalFirstThunk != 0 ? imp->OriginalFirstThunk : imp->FirstThunk;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + names_at);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData != 0; names++, slots++) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

void Store(void** slot, void* value) {
  DWORD was = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was)) return;
  *slot = value;
  VirtualProtect(slot, sizeof *slot, was, &was);
}

}  // namespace

SleepLog::SleepLog(const std::string& dll) {
  HMODULE module = GetModuleHandleA(dll.c_str());
  if (module == nullptr) return;
  void** slot = ImportSlot(module, "KERNEL32.dll", "Sleep");
  if (slot == nullptr) return;
  std::lock_guard<std::mutex> lock(guard);
  taken.clear();
  original_ = *slot;
  std::memcpy(&real_sleep, &original_, sizeof real_sleep);
  SleepFn counting = CountingSleep;
  void* value = nullptr;
  std::memcpy(&value, &counting, sizeof value);
  Store(slot, value);
  slot_ = slot;
}

SleepLog::~SleepLog() {
  if (slot_ != nullptr) Store(slot_, original_);
}

std::vector<unsigned> SleepLog::Take() {
  std::lock_guard<std::mutex> lock(guard);
  std::vector<unsigned> out;
  out.swap(taken);
  return out;
}

}  // namespace testing_support
#endif
