// vxhost::Module: loading a module file and calling its entry.
#include "vxhost/module.h"

#include <cstring>
#include <memory>
#include <vector>

#include "host_tables.h"
#include "vxhost/module_file.h"
#include "wide_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vxhost {
namespace {

#ifdef _WIN32
std::string LastErrorText() {
  return "Windows error " + std::to_string(static_cast<unsigned long>(GetLastError()));
}

void* OpenLibrary(const std::string& path, std::string* why) {
  HMODULE h = LoadLibraryW(Widen(path).c_str());
  if (h == nullptr) *why = LastErrorText();
  return reinterpret_cast<void*>(h);
}

void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void CloseLibrary(void* handle) {
  FreeLibrary(static_cast<HMODULE>(handle));
}
#else
// RTLD_NOW resolves the module's functions here, so a missing one fails the load with a text
// instead of ending the process at its first call. RTLD_LOCAL keeps its symbols out of later
// libraries' lookups, which matters because every module exports the same two names.
void* OpenLibrary(const std::string& path, std::string* why) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    // dlerror forgets the error once it has answered, so it is called once and its result kept.
    const char* e = dlerror();
    *why = e != nullptr ? e : "dlopen failed";
  }
  return h;
}

void* FindSymbol(void* handle, const char* name) {
  return dlsym(handle, name);
}

void CloseLibrary(void* handle) {
  dlclose(handle);
}
#endif

// "mods/a.so" gives "mods" and a bare "a.so" gives ".". Both separators count on every platform.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);  // "/module.so": the root
  return path.substr(0, slash);
}

std::string ResultName(int32_t r) {
  switch (r) {
    case VX_RESULT_OK:
      return "OK";
    case VX_RESULT_FALSE:
      return "FALSE";
    case VX_RESULT_BAD_ARGUMENT:
      return "BAD_ARGUMENT";
    case VX_RESULT_API_TOO_OLD:
      return "API_TOO_OLD";
    case VX_RESULT_TABLE_MISSING:
      return "TABLE_MISSING";
    case VX_RESULT_TABLE_SIZE:
      return "TABLE_SIZE";
    case VX_RESULT_ABI_MISMATCH:
      return "ABI_MISMATCH";
    case VX_RESULT_NOT_BOUND:
      return "NOT_BOUND";
    case VX_RESULT_UNKNOWN_ACTION:
      return "UNKNOWN_ACTION";
    default:
      return std::to_string(r);
  }
}

}  // namespace

// The binding handed to one Bind call, with any altered table copies. The
// module may keep pointers into it, so it lives until the module unloads.
struct Module::BindingCopy {
  VxHostBinding binding{};
  std::vector<std::unique_ptr<std::max_align_t[]>> tables;
  std::vector<std::unique_ptr<BindingCopy>> older;  // earlier binds
};

// directory_ is computed from the member path_, since the parameter has been moved from by then;
// this needs path_ to be declared before directory_ in the class.
Module::Module(Host& host, std::string path)
    : host_(&host), path_(std::move(path)), directory_(DirectoryOf(path_)) {}

Module::~Module() {
  Unload();
}

// Maps the file and looks up its two exports without calling the entry; Open goes on to bind and
// start. A failure is reported both in *error and in the host's diagnostics.
std::unique_ptr<Module> Module::Load(Host& host, const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Module> {
    if (error != nullptr) *error = "cannot load module " + path + ": " + why;
    host.Diagnose("Module::Load: " + path + ": " + why);
    return nullptr;
  };
  std::string why;
  // The loader would map a cut-short file's missing segments and fault, or
  // block on a FIFO: check the file first.
  if (!CheckModuleFile(path, &why)) return fail(why);
  void* handle = OpenLibrary(path, &why);
  if (handle == nullptr) return fail(why);
  void* record = FindSymbol(handle, "g_maxon");
  void* entry = FindSymbol(handle, "c4d_main");
  if (record == nullptr || entry == nullptr) {
    CloseLibrary(handle);
    return fail(record == nullptr ? "no exported g_maxon" : "no exported c4d_main");
  }
  std::unique_ptr<Module> m(new Module(host, path));
  // From here on the destructor of m closes the library; until now a failing path had to close the
  // handle itself.
  m->handle_ = handle;
  m->record_ = static_cast<const VxModuleRecord*>(record);
  VxMainFunc main = nullptr;
  static_assert(sizeof main == sizeof entry, "function and data pointers differ in size");
  // Copies the pointer's bits, as C++ does not guarantee a cast from a data pointer to a function
  // pointer.
  std::memcpy(&main, &entry, sizeof main);
  m->main_ = main;
  // The host keeps a plain pointer, not ownership: it unloads m if the host goes first, and Unload
  // takes the pointer off the list if m goes first.
  host.AttachModule(m.get());
  return m;
}

// Runs the steps in the order a module needs: record check, bind, resource message, start. The
// first answer other than OK ends the sequence; the error text is gathered before the unload, so
// it shows the state at the failure.
std::unique_ptr<Module> Module::Open(Host& host, const std::string& path, std::string* error) {
  std::unique_ptr<Module> m = Load(host, path, error);
  if (!m) return nullptr;
  auto fail = [&](const std::string& step, int32_t answer) -> std::unique_ptr<Module> {
    if (error != nullptr) {
      std::string text = "module " + path + ": " + step + " answered " + ResultName(answer);
      const std::string console = host.ConsoleText();
      if (!console.empty()) text += "\nconsole:\n" + console;
      for (const std::string& d : host.Diagnostics()) text += "host: " + d + "\n";
      *error = text;
    }
    m->Unload();
    return nullptr;
  };
  const VxModuleRecord* r = m->Record();
  // Checked before the first call of the entry, so a module built with another record layout is
  // never bound.
  if (r->magic != VX_MODULE_RECORD_MAGIC || r->size != sizeof(VxModuleRecord)) {
    return fail("module record check", VX_RESULT_BAD_ARGUMENT);
  }
  int32_t answer = m->Bind();
  if (answer != VX_RESULT_OK) return fail("bind", answer);
  answer = m->Message(VX_MODULE_MSG_LOAD_RESOURCES);
  if (answer != VX_RESULT_OK) return fail("message 1", answer);
  answer = m->Start();
  if (answer != VX_RESULT_OK) return fail("start", answer);
  return m;
}

int32_t Module::CallMain(int32_t action, void* p1, void* p2, void* p3) {
  if (main_ == nullptr) return VX_RESULT_BAD_ARGUMENT;
  // Registrations made during this call belong to this module.
  host_->SetCallingModule(this);
  const int32_t r = main_(action, p1, p2, p3);
  // Reset so that a registration made outside an entry call is not credited to this module.
  host_->SetCallingModule(nullptr);
  return r;
}

// Works on a copy of the host's binding, so the options change what this module sees and leave the
// host and other modules alone.
int32_t Module::Bind(const BindOptions& options) {
  if (main_ == nullptr) return VX_RESULT_BAD_ARGUMENT;
  auto copy = std::make_unique<BindingCopy>();
  copy->binding = host_->Binding();
  VxHostBinding& b = copy->binding;
  if (options.overrideApiLevel) b.apiLevel = options.apiLevel;
  if (options.overrideAbiVersion) b.abiVersion = options.abiVersion;
  const void** slots[Host::kTableCount] = {
      reinterpret_cast<const void**>(&b.ge), reinterpret_cast<const void**>(&b.bc),
      reinterpret_cast<const void**>(&b.gd), reinterpret_cast<const void**>(&b.bl),
      reinterpret_cast<const void**>(&b.mt), reinterpret_cast<const void**>(&b.ls),
      reinterpret_cast<const void**>(&b.dc), reinterpret_cast<const void**>(&b.gr),
      reinterpret_cast<const void**>(&b.ns), reinterpret_cast<const void**>(&b.pl),
      reinterpret_cast<const void**>(&b.fl)};
  // An index outside the table range leaves all tables as they are.
  const int wrong = options.wrongSizeTable;
  if (wrong >= 0 && wrong < Host::kTableCount) {
    const size_t bytes = detail::TableSize(wrong);
    // Rounds up to whole units so the copy is aligned for any table: with 16-byte units, 100 bytes
    // take (100 + 15) / 16 = 7 units, 112 bytes.
    const size_t words = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    std::unique_ptr<std::max_align_t[]> table(new std::max_align_t[words]);
    std::memcpy(table.get(), *slots[wrong], bytes);
    uint32_t size = 0;
    std::memcpy(&size, table.get(), sizeof size);  // every table starts with its size
    // Added in 64-bit signed arithmetic so that a negative delta works: 96 with -8 gives 88. Just
    // the stated size changes; the copy still holds the full table.
    size = static_cast<uint32_t>(static_cast<int64_t>(size) + options.sizeDelta);
    std::memcpy(table.get(), &size, sizeof size);
    *slots[wrong] = table.get();
    // Moving the unique_ptr leaves the array where it is, so the pointer stored in the slot stays
    // good.
    copy->tables.push_back(std::move(table));
  }
  // Applied after the size change, so null wins when both options name the same table.
  if (options.nullTable >= 0 && options.nullTable < Host::kTableCount) {
    *slots[options.nullTable] = nullptr;
  }
  // The module asks for its directory during its first messages.
  host_->SetModuleDirectory(directory_);
  // A module may still hold pointers from an earlier bind, so the old copy is chained into the new
  // one and not freed.
  if (bindingCopy_) copy->older.push_back(std::move(bindingCopy_));
  bindingCopy_ = std::move(copy);
  const int32_t r = CallMain(VX_ACTION_BIND, options.nullBinding ? nullptr : &bindingCopy_->binding,
                             nullptr, nullptr);
  // A failing rebind leaves bound_ as it was, so Unload still calls End for the earlier bind that
  // succeeded.
  if (r == VX_RESULT_OK) bound_ = true;
  return r;
}

int32_t Module::Message(int32_t id, void* data) {
  // The entry takes pointers, so the id travels by address; that address is good for this call
  // only.
  int32_t messageId = id;
  return CallMain(VX_ACTION_MESSAGE, &messageId, data, nullptr);
}

int32_t Module::Start() {
  return CallMain(VX_ACTION_START, nullptr, nullptr, nullptr);
}

int32_t Module::End() {
  const int32_t r = CallMain(VX_ACTION_END, nullptr, nullptr, nullptr);
  // Cleared whatever the module answered, so Unload does not call End a second time.
  bound_ = false;
  return r;
}

// A null handle_ makes a repeated call do nothing, which lets the destructor follow an explicit
// Unload.
void Module::Unload() {
  if (handle_ == nullptr) return;
  // Data objects go back first, while the module still has its tables: its
  // Free callback returns the storage through them.
  host_->ReleaseNodesOf(this);
  if (bound_) End();
  // Done before the library closes, so no registration of this module outlives its code.
  host_->UnregisterOrigin(this);
  CloseLibrary(handle_);
  handle_ = nullptr;
  main_ = nullptr;
  record_ = nullptr;
  host_->DetachModule(this);
  // Freed after CloseLibrary, because the module's static destructors can run in there and may
  // still use the tables.
  bindingCopy_.reset();
}

}  // namespace vxhost
