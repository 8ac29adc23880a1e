// The Velorix ring shader: the data object of one shader node.
#ifndef VELORIX_SOURCE_VELORIX_H
#define VELORIX_SOURCE_VELORIX_H

#include <cstdint>

#include "c4d/container.h"
#include "c4d/double_list.h"
#include "c4d/node.h"
#include "c4d/shader_data.h"
#include "c4d_types.h"
#include "color.h"
#include "parameters.h"
#include "velorix_private.h"

namespace velorix {

class VelorixShader final : public c4d::ShaderData {
 public:
  // ringColor (0, 0, 0), gradient null, both lists empty; the other render
  // fields are written by the first BeginRender before anything reads them.
  // [main-thread]
  VelorixShader() noexcept : ringColor{0.0, 0.0, 0.0}, gradient(nullptr) {}
  // Releases the storage of bandWidths, then that of bandStarts, then that
  // of the band index. [main-thread]
  ~VelorixShader() override;

  // Writes every default of the parameter table into the node's settings.
  // [main-thread]
  bool SetDefaults(c4d::Node node) noexcept override;
  // Runs the alpha command on its button, then hands every message to the
  // host's base handling and answers as it does. [main-thread]
  bool HandleMessage(c4d::Node node, int32_t id, void* data) noexcept override;
  // The editor's enabling rules. [main-thread]
  bool IsParameterEnabled(c4d::Node node, const VxDescId& id) noexcept override;
  // Snapshot, fBm table, band lists, material flag; always VX_INITRENDER_OK.
  // [main-thread]
  int32_t BeginRender(c4d::Node node, const VxInitRenderStruct* irs) noexcept override;
  // Nothing: the snapshot stays until the next BeginRender. [main-thread]
  void EndRender(c4d::Node node) noexcept override;
  // The colour of one texture sample. [thread-safe]: reads the snapshot only.
  VxVector ShadeSample(c4d::Node node, const VxChannelData& cd) const noexcept override;
  // VX_SHADERINFO_ALPHA_SUPPORT. [main-thread]
  int32_t QueryRenderFlags(c4d::Node node) noexcept override;

  // Stores the six-knot default gradient under id; false when nothing was
  // stored (no gradient could be allocated, or the container refused it).
  static bool BuildDefaultGradient(c4d::BaseContainer bc, int32_t id) noexcept;
  // The button's command: a copy of node into its material's alpha channel.
  static void SetUpAlphaChannel(c4d::Node node) noexcept;
  // Whether node is the shader of that channel of its standard material,
  // directly or as the first Velorix shader inside its layer shaders; false
  // also when the layer search could not finish.
  static bool IsInMaterialChannel(c4d::Node node, int32_t channelId) noexcept;
  // The first Velorix shader in a layer shader, depth first in layer order;
  // null when there is none or the search could not finish.
  static c4d::Node FindVelorixInLayers(c4d::Node layerShader) noexcept;

  // The colour finishing with this render's contrast, brightness,
  // saturation and gamma. [thread-safe]
  Colour FinishColor(const Colour& base) const noexcept;

  // Render snapshot, written only by BeginRender. Public so that tests can
  // read what a render preparation produced.
  VxVector ringColor;
  double innerRadius;
  double thresholdLow;
  double thresholdHigh;
  double fractalIncrement;
  double noiseOctaves;
  double brightness;
  double fbmTable[VX_FBM_TABLE_SIZE];
  double noiseOffset;
  double lacunarity;
  const VxGradient* gradient;  // points into the node's settings; not owned
  double densityOffset;
  bool wrapDensity;
  int32_t colorMode;
  int32_t gradientMode;
  double contrast;
  double gamma;
  double saturation;
  bool generateBands;
  int32_t bandCount;
  double bandWidth;
  double positionVariation;
  int32_t bandSeed;
  double widthVariation;
  c4d::DoubleList bandStarts;
  c4d::DoubleList bandWidths;
  // The merged intervals (lower, upper] of doubles that some band holds
  // (band_index.h), built by BeginRender for band mode. When bandIndexValid
  // is false (another mode, too many bands, a list that could not grow)
  // ShadeSample tests the bands one by one.
  c4d::DoubleList bandIndexLower;
  c4d::DoubleList bandIndexUpper;
  bool bandIndexValid = false;

 private:
  void WriteMaterialFlag(c4d::Node node) const noexcept;
  // Fills a VxBandsQuery record; any other data is left as it is.
  void AnswerBandsQuery(void* data) const noexcept;
  // Fills a VxShadingQuery record; any other data is left as it is.
  void AnswerShadingQuery(void* data) const noexcept;
  // Builds the band index for this render, or marks it unused.
  void PrepareBandIndex() noexcept;
  // Whether some band holds radius r: through the index when it is valid,
  // else band by band from the last. [thread-safe]
  bool AnyBandHolds(double r) const noexcept;
};

}  // namespace velorix

#endif
