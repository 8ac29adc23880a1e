/*
 * Supports the tests that run against the built module file. A ModuleDir copies the module and its
 * res folder into a scratch directory, so a test can rewrite or delete the resource file there
 * without touching the build, and the directory goes with the object. Edits of the display name go
 * through DisplayNameLine, which finds the line that carries it. The free functions set parameters
 * on a node, or hand rendering, band queries and preparation on to the host and the shared support
 * code.
 */
#include "module_fixture.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "../support/bands_query.h"
#include "../support/documented_ids.h"
#include "velorix_private.h"

namespace fs = std::filesystem;

namespace vxtest {

ModuleDir::ModuleDir() {
  // A fresh directory of our own; create_directory fails on a name that
  // exists, so a clash only costs another try (mkdtemp is POSIX only).
  std::random_device random;
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  // An existing directory makes create_directory answer false without an error, so the loop tries
  // another name; a real error sets ec and ends it.
  for (int attempt = 0; attempt < 100 && root_.empty() && !ec; ++attempt) {
    char name[48];
    std::snprintf(name, sizeof name, "velorix-itest-%08x%08x", random(), random());
    if (fs::create_directory(temp / name, ec)) root_ = (temp / name).string();
  }
  if (root_.empty()) {
    ADD_FAILURE() << "cannot create a scratch directory under " << temp.string() << ": "
                  << ec.message();
    return;
  }
  const fs::path module = BuiltModulePath();
  fs::copy_file(module, fs::path(root_) / module.filename());
  fs::copy(module.parent_path() / "res", fs::path(root_) / "res", fs::copy_options::recursive);
}

ModuleDir::~ModuleDir() {
  std::error_code ec;
  // The error_code overload keeps remove_all from throwing out of a destructor.
  if (!root_.empty()) fs::remove_all(root_, ec);
}

std::string ModuleDir::ModulePath() const {
  return (fs::path(root_) / fs::path(BuiltModulePath()).filename()).string();
}
std::string ModuleDir::ResDir() const {
  return (fs::path(root_) / "res").string();
}
std::string ModuleDir::ResFile() const {
  return (fs::path(ResDir()) / "module.res").string();
}

std::string ModuleDir::ReadRes() const {
  std::ifstream in(ResFile(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void ModuleDir::WriteRes(const std::string& text) const {
  // Binary mode, here and in ReadRes, keeps line ends byte for byte on every platform.
  std::ofstream out(ResFile(), std::ios::binary | std::ios::trunc);
  out << text;
}

void ModuleDir::RemoveResFile() const {
  fs::remove(ResFile());
}
void ModuleDir::RemoveResDir() const {
  fs::remove_all(ResDir());
}

std::string DisplayNameLine(const std::string& resText) {
  std::istringstream in(resText);
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find_first_not_of(" \t");
    // The 13 characters compared include the space after 20000, so a longer number such as 200001
    // does not match. Indentation is skipped for the comparison but stays in the returned line.
    if (first != std::string::npos && line.compare(first, 13, "string 20000 ") == 0) return line;
  }
  return "";
}

std::string ModuleDir::ResWithDisplayName(const std::string& name) const {
  std::string text = ReadRes();
  const std::string line = DisplayNameLine(text);
  const size_t at = text.find(line);
  // Searching for an empty line would succeed at position 0, so emptiness is tested on its own.
  if (line.empty() || at == std::string::npos) {
    ADD_FAILURE() << "no string 20000 in " << ResFile();
    return text;
  }
  return text.replace(at, line.size(), "string 20000 \"" + name + "\"");
}

VxNode* ModuleTest::NewVelorix(bool init) {
  return NewVelorixNode(init);
}

vxhost::ShaderNode* ModuleTest::NewVelorixNode(bool init) {
  vxhost::ShaderNode* node = doc->NewShaderNode(kVelorixId, init);
  EXPECT_NE(node, nullptr);
  return node;
}

void SetFloat(VxNode* node, int32_t id, double v) {
  node->Container().SetFloat(id, v);
}
void SetInt(VxNode* node, int32_t id, int32_t v) {
  node->Container().SetInt32(id, v);
}
void SetBool(VxNode* node, int32_t id, bool v) {
  node->Container().SetBool(id, v);
}
void SetColour(VxNode* node, int32_t id, VxVector v) {
  node->Container().SetVector(id, v);
}

VxGradient MakeGradient(const std::vector<VxGradientKnot>& knots) {
  VxGradient g;
  for (const VxGradientKnot& k : knots) g.InsertKnot(k);
  return g;
}

void SetGreyRamp(VxNode* node) {
  node->Container().SetGradient(vxdoc::RINGS_GRADIENT, MakeGradient(GreyRampKnots()));
}

std::vector<double> RenderImage(vxhost::Host& host, VxNode* node, int32_t size, int32_t threads) {
  return RenderTexture(host, node, size, threads);
}

bool QueryBands(vxhost::Host& host, VxNode* node, BandLists* out) {
  return QueryModuleBands(host, node, out);
}

int32_t Prepare(vxhost::Host& host, VxNode* node) {
  // The result is taken before the session is destroyed at the closing brace.
  vxhost::RenderSession session(host, node);
  return session.InitResult();
}

// Maps 0..1 to -1..1 on both axes: (0.5, 0.5) gives 0, (1, 0.5) gives 1 and the corner (1, 1)
// gives the square root of 2.
double SampleRadius(double u, double v) {
  const double x = 2.0 * u - 1.0;
  const double y = 2.0 * v - 1.0;
  return std::sqrt(y * y + x * x);
}

void ExpectColour(const VxVector& got, const VxVector& want, const std::string& what) {
  EXPECT_EQ(got.x, want.x) << what << " (red)";
  EXPECT_EQ(got.y, want.y) << what << " (green)";
  EXPECT_EQ(got.z, want.z) << what << " (blue)";
}

}  // namespace vxtest
