// The search through nested layer shaders behind the channel test and the
// alpha command.
//
// Depth first in layer order, through the layers of kind 2 whose shader link
// resolves in the document of the layer shader being searched. Iterative,
// with its stack and its record of entered layer shaders in host storage, so
// that an acyclic scene is searched in full at any depth; a layer shader
// already entered is not entered again, which ends a scene whose layer
// shaders link in a cycle and keeps shared inner layer shaders from being
// searched once per path. The first few levels live in the call's own
// storage, so a scene of ordinary depth asks the host for nothing.
#ifndef VELORIX_SOURCE_LAYER_SEARCH_H
#define VELORIX_SOURCE_LAYER_SEARCH_H

#include "c4d/node.h"

namespace velorix {

struct LayerSearch {
  c4d::Node found;  // the shader the search ended with, or null
  // False when the search could not finish: the host gave no storage for
  // its stack or its record, or no data value to read layers into. found is
  // then null and says nothing.
  bool complete;
};

// With wanted null: the first Velorix shader that layerShader holds (the
// search ends there and does not look inside it). Otherwise: wanted itself
// when layerShader holds it at any depth, passing every other shader,
// Velorix shaders included.
LayerSearch SearchLayers(c4d::Node layerShader, c4d::Node wanted) noexcept;

}  // namespace velorix

#endif
