// vxhost::Host: the console and the host's own diagnostics.
#include "vxhost/host.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vxhost {
namespace {

std::string OrEmpty(const char* s) {
  return s != nullptr ? std::string(s) : std::string();
}

}  // namespace

// Answers a copy made under consoleMutex_, so the caller can walk it while other threads go on
// adding lines.
std::vector<ConsoleLine> Host::Console() const {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  return console_;
}

size_t Host::ConsoleCount() const {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  return console_.size();
}

std::string Host::ConsoleText() const {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  std::string text;
  for (const ConsoleLine& l : console_) {
    text += l.text;
    text += '\n';
  }
  return text;
}

void Host::ClearConsole() {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  console_.clear();
}

void Host::SetEchoConsole(bool on) {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  echoConsole_ = on;
}

// The line is built before the lock is taken, so the string copies hold up no other thread; a null
// text or file is stored as an empty string. The echo prints under the lock, which keeps stderr in
// the order of console_, and must come before the push, because the move gives away the strings of
// l.
void Host::Output(int32_t audience, int32_t meta, const char* text, const char* file,
                  int32_t line) {
  ConsoleLine l{audience, meta, OrEmpty(text), OrEmpty(file), line};
  std::lock_guard<std::mutex> lock(consoleMutex_);
  if (echoConsole_) {
    std::fprintf(stderr, "[console] %s (%s:%d)\n", l.text.c_str(), l.file.c_str(),
                 static_cast<int>(line));
  }
  console_.push_back(std::move(l));
}

std::vector<std::string> Host::Diagnostics() const {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  return diagnostics_;
}

// Takes consoleMutex_ itself, and std::mutex is not recursive, so call it only without that lock
// held.
void Host::Diagnose(const std::string& text) {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  if (echoConsole_) std::fprintf(stderr, "[vxhost] %s\n", text.c_str());
  diagnostics_.push_back(text);
}

void Host::ClearDiagnostics() {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  diagnostics_.clear();
}

}  // namespace vxhost
