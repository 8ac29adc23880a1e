// vxhost::Module: one loaded plug-in module file.
//
// Loading checks the file (vxhost/module_file.h), maps it (dlopen RTLD_NOW
// | RTLD_LOCAL on POSIX, LoadLibraryW on Windows) and reads its two
// exports, the record g_maxon and the entry c4d_main. Bind, Message, Start
// and End each make one entry call and answer its int result (VX_RESULT_*).
//
// Unloading, in this order, when the Module is destroyed (or its Host ends):
//   1. the host frees the data object of every shader node whose plug-in
//      this module registered, through the plug-in's Free callback, while
//      the module is still bound (Free returns storage through the tables);
//      those nodes stay in their documents as inert nodes;
//   2. End, if the module was bound and not yet ended;
//   3. the host drops the plug-ins and descriptions this module registered;
//   4. the file is unmapped.
//
// Threads: [main-thread], one entry call at a time.
#ifndef VXHOST_MODULE_H
#define VXHOST_MODULE_H

#include <cstdint>
#include <memory>
#include <string>

#include "c4d_entry.h"
#include "vxhost/host.h"

namespace vxhost {

// How Bind departs from the host's real binding, for refusal tests.
struct BindOptions {
  bool overrideApiLevel = false;
  int32_t apiLevel = 0;  // used when overrideApiLevel
  bool overrideAbiVersion = false;
  uint32_t abiVersion = 0;  // used when overrideAbiVersion
  int nullTable = -1;       // 0..10: hand this table over as null
  int wrongSizeTable = -1;  // 0..10: hand over a copy whose size field is off by sizeDelta
  int32_t sizeDelta = 8;
  bool nullBinding = false;  // pass a null binding pointer
  static BindOptions ApiLevel(int32_t level) {
    BindOptions o;
    o.overrideApiLevel = true;
    o.apiLevel = level;
    return o;
  }
  static BindOptions NullTable(int index) {
    BindOptions o;
    o.nullTable = index;
    return o;
  }
  static BindOptions WrongSize(int index) {
    BindOptions o;
    o.wrongSizeTable = index;
    return o;
  }
};

class Module {
 public:
  // Checks the file (CheckModuleFile: a regular file, a whole ELF or PE
  // image), maps it and reads its exports. Null with *error set (when
  // error is not null) when the check refuses it, the file cannot be loaded
  // or lacks g_maxon or c4d_main.
  static std::unique_ptr<Module> Load(Host& host, const std::string& path, std::string* error);
  // Load + Bind + Message(1) + Start. Null on any failure, with *error
  // naming the step, the entry's answer and the host's console lines and
  // diagnostics.
  static std::unique_ptr<Module> Open(Host& host, const std::string& path, std::string* error);

  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::string& Path() const { return path_; }
  // The directory that holds the module file, without a trailing separator.
  const std::string& Directory() const { return directory_; }
  // The module record (g_maxon) as the module exports it.
  const VxModuleRecord* Record() const { return record_; }

  // Entry calls. Bind also makes Directory() what FL.GetModuleDirectory
  // answers. Every call answers VX_RESULT_BAD_ARGUMENT once the module has
  // been unloaded.
  int32_t Bind(const BindOptions& options = BindOptions());
  int32_t Message(int32_t id, void* data = nullptr);
  int32_t Start();
  int32_t End();
  // A raw entry call.
  int32_t CallMain(int32_t action, void* p1, void* p2, void* p3);

  bool IsBound() const { return bound_; }
  bool IsLoaded() const { return handle_ != nullptr; }
  // Steps 1 to 4 above; the Module then answers every call with
  // VX_RESULT_BAD_ARGUMENT. Idempotent.
  void Unload();

 private:
  Module(Host& host, std::string path);
  struct BindingCopy;

  Host* host_;
  std::string path_;
  std::string directory_;
  void* handle_ = nullptr;
  const VxModuleRecord* record_ = nullptr;
  VxMainFunc main_ = nullptr;
  bool bound_ = false;
  std::unique_ptr<BindingCopy> bindingCopy_;
};

}  // namespace vxhost

#endif
