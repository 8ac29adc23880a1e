// Where a Velorix shader can sit in a scene, as a table: each placement
// builds a small scene around a subject shader and states, from the
// channel-ownership rules, whether the subject is its material's colour- or
// alpha-channel shader and whether the alpha channel holds it at any depth.
#ifndef VELORIX_TESTS_MODULE_PLACEMENT_H
#define VELORIX_TESTS_MODULE_PLACEMENT_H

#include <functional>
#include <string>
#include <vector>

#include "vxhost/vxhost.h"

namespace vxtest {

struct Scene {
  VxNode* subject = nullptr;
  vxhost::Material* material = nullptr;  // the subject's material, or null
  bool inColour = false;                 // the colour channel's (first Velorix) shader
  bool inAlpha = false;                  // the alpha channel's (first Velorix) shader
  bool alphaHoldsSubject = false;        // alpha shader is it, or holds it at any depth
  bool standardMaterial = false;
};

struct SceneKit {
  vxhost::Host& host;
  vxhost::Document& doc;
  // A new Velorix shader with defaults, in no tree.
  std::function<VxNode*(vxhost::Document&)> newVelorix;
};

struct Placement {
  std::string name;
  std::function<Scene(const SceneKit&)> build;
};

const std::vector<Placement>& Placements();

// Name printer for parameterised tests.
std::string PlacementName(const Placement& p);

}  // namespace vxtest

#endif
