#include "velorix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "band_index.h"
#include "bands.h"
#include "c4d/data.h"
#include "c4d/document.h"
#include "c4d/general.h"
#include "c4d/gradient.h"
#include "c4d/layers.h"
#include "c4d/material.h"
#include "c4d/noise.h"
#include "layer_search.h"

namespace velorix {
namespace {

// Host data that the shader reads or writes.
constexpr int32_t kRenderEngineParam = 5300;  // render settings: render engine id
constexpr int32_t kEngineStandard = 0;
constexpr int32_t kEngineAllowed = 1023342;
constexpr int32_t kAlphaShaderLink = 8007;    // material: link to the alpha channel's shader
constexpr int32_t kMaterialFlagParam = 2004;  // material: mirrors !RINGS_MATERIAL_FLAG
constexpr int32_t kUpdateBoth = VX_UPDATE_PREVIEW | VX_UPDATE_RENDER;

constexpr VxVector kBlack{0.0, 0.0, 0.0};

// Where a node stands towards a channel of its material. kUnknown: the
// layer search could not finish (no host storage); each caller then takes
// the answer that changes nothing.
enum class InChannel { kNo, kYes, kUnknown };

InChannel ChannelHolds(c4d::Node node, int32_t channelId) noexcept {
  const c4d::Node material = node.GetOwner();
  if (!material || material.GetType() != VX_TYPE_STANDARD_MATERIAL) return InChannel::kNo;
  const VxChannel* channel = c4d::GetChannel(material, channelId);
  if (channel == nullptr) return InChannel::kNo;
  const c4d::Node shader = c4d::GetChannelShader(channel);
  if (!shader) return InChannel::kNo;
  const int32_t type = shader.GetType();
  if (type == ID_VELORIX_SHADER) return shader == node ? InChannel::kYes : InChannel::kNo;
  if (type != VX_TYPE_LAYER_SHADER) return InChannel::kNo;
  const LayerSearch first = SearchLayers(shader, nullptr);
  if (!first.complete) return InChannel::kUnknown;
  return first.found == node ? InChannel::kYes : InChannel::kNo;
}

// The render-engine test of the enabling rules.
bool EngineBlocks(c4d::Node node) noexcept {
  const c4d::Node document = node.GetDocument();
  if (!document) return false;
  const c4d::Node settings = c4d::GetActiveRenderSettings(document);
  if (!settings) return false;
  const int32_t engine = settings.GetContainer().GetInt32(kRenderEngineParam, 0);
  return engine != kEngineStandard && engine != kEngineAllowed;
}

// Message 5 to the material, an update with both flags, a change event.
void AnnounceMaterialChange(c4d::Node material) noexcept {
  material.SendMessage(VX_MSG_UPDATE, nullptr);
  c4d::UpdateMaterial(material, kUpdateBoth);
  c4d::EventAdd(0);
}

}  // namespace

VelorixShader::~VelorixShader() {
  bandWidths.Release();
  bandStarts.Release();
  bandIndexLower.Release();
  bandIndexUpper.Release();
}

bool VelorixShader::SetDefaults(c4d::Node node) noexcept {
  c4d::BaseContainer bc = node.GetContainer();
  for (const ParamRow& row : kParameterTable) {
    switch (row.type) {
      case ParamType::kColour:
        bc.SetVector(row.id, VxVector{row.value[0], row.value[1], row.value[2]});
        break;
      case ParamType::kFloat:
        bc.SetFloat(row.id, row.value[0]);
        break;
      case ParamType::kBool:
        bc.SetBool(row.id, row.value[0] != 0.0);
        break;
      case ParamType::kInt32:
        bc.SetInt32(row.id, static_cast<int32_t>(row.value[0]));
        break;
      case ParamType::kGradient:  // built below
      case ParamType::kButton:    // stores no value
        break;
    }
  }
  BuildDefaultGradient(bc, RINGS_GRADIENT);
  return true;
}

bool VelorixShader::BuildDefaultGradient(c4d::BaseContainer bc, int32_t id) noexcept {
  c4d::Gradient gradient;
  if (!gradient.IsValid()) return false;
  gradient.SetInt32(kGradientSetting1002, 0);
  for (const DefaultKnot& k : kDefaultGradientKnots) {
    VxGradientKnot knot{};
    knot.color = VxVector{k.r, k.g, k.b};
    knot.brightness = 1.0;
    knot.position = k.position;
    knot.bias = 0.5;
    knot.index = 0;
    knot.interpolation = VX_GRADIENT_INTERPOLATION_SMOOTHKNOT;
    gradient.InsertKnot(knot);
  }
  c4d::GeData value;
  // Storing copies the gradient; both temporaries go on scope exit.
  return value.SetCustomData(VX_CUSTOMDATA_GRADIENT, gradient.Get()) && bc.SetData(id, value);
}

bool VelorixShader::HandleMessage(c4d::Node node, int32_t id, void* data) noexcept {
  if (id == VX_MSG_DESCRIPTION_COMMAND && data != nullptr) {
    const auto* command = static_cast<const VxDescriptionCommand*>(data);
    if (c4d::FirstLevelId(command->id) == RINGS_SET_UP_ALPHA && node.GetType() == ID_VELORIX_SHADER)
      SetUpAlphaChannel(node);
  }
  const bool answer = ShaderData::HandleMessage(node, id, data);
  if (id == VELORIX_MSG_GET_BANDS && data != nullptr) {
    AnswerBandsQuery(data);
    AnswerShadingQuery(data);
  }
  return answer;
}

namespace {

// Someone else's data of unknown length may come with our id: compare
// magic, size and version byte by byte, reading no byte past the first that
// differs.
bool HeaderMatches(const void* data, uint32_t magic, uint32_t size, uint32_t version) noexcept {
  const uint32_t header[3] = {magic, size, version};
  const auto* expected = reinterpret_cast<const unsigned char*>(header);
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < sizeof header; ++i)
    if (bytes[i] != expected[i]) return false;
  return true;
}

}  // namespace

void VelorixShader::AnswerShadingQuery(void* data) const noexcept {
  if (!HeaderMatches(data, VELORIX_SHADING_QUERY_MAGIC, sizeof(VxShadingQuery),
                     VELORIX_SHADING_QUERY_VERSION))
    return;
  VxShadingQuery query;
  std::memcpy(&query, data, sizeof query);
  // ShadeSample reads u and v only through that radius.
  query.flags = VELORIX_SHADING_RADIAL;
  std::memcpy(data, &query, sizeof query);
}

void VelorixShader::AnswerBandsQuery(void* data) const noexcept {
  // Write nothing unless the whole header matches.
  auto* bytes = static_cast<unsigned char*>(data);
  if (!HeaderMatches(data, VELORIX_BANDS_QUERY_MAGIC, sizeof(VxBandsQuery),
                     VELORIX_BANDS_QUERY_VERSION))
    return;
  auto count = [](const c4d::DoubleList& list) {
    return static_cast<int32_t>(std::min<size_t>(list.GetCount(), INT32_MAX));
  };
  VxBandsQuery query;
  std::memcpy(&query, bytes, sizeof query);
  query.startCount = count(bandStarts);
  query.widthCount = count(bandWidths);
  query.starts = bandStarts.GetData();
  query.widths = bandWidths.GetData();
  std::memcpy(bytes, &query, sizeof query);
}

bool VelorixShader::IsParameterEnabled(c4d::Node node, const VxDescId& id) noexcept {
  // All three facts on every call, before the id is looked at.
  // A search that cannot finish greys both material items out.
  const bool inAlpha = ChannelHolds(node, VX_CHANNEL_ALPHA) != InChannel::kNo;
  const bool inColour = ChannelHolds(node, VX_CHANNEL_COLOR) == InChannel::kYes;
  const bool engineBlocks = EngineBlocks(node);

  const c4d::BaseContainer bc = node.GetContainer();
  const int32_t cm = bc.GetInt32(RINGS_COLOR_MODE, 0);
  const int32_t gm = bc.GetInt32(RINGS_GRADIENT_MODE, 0);
  const bool gen = bc.GetBool(RINGS_GENERATE_BANDS, false);

  // Exact comparisons: a mode value other than 0 and 1 still gets an answer.
  switch (c4d::FirstLevelId(id)) {
    case RINGS_COLOR:
      return cm == 0;
    case RINGS_NOISE_OCTAVES:
    case RINGS_NOISE_LACUNARITY:
    case RINGS_NOISE_OFFSET:
    case RINGS_DENSITY_OFFSET:
      return cm == 0 || (cm == 1 && gm == 1);
    case RINGS_GRADIENT:
    case RINGS_GRADIENT_MODE:
      return cm == 1;
    case RINGS_WRAP:
      return cm == 1 && gm == 1;
    case RINGS_THRESHOLD_LOW:
    case RINGS_THRESHOLD_HIGH:
      return cm != 1;
    case RINGS_NOISE_ROUGHNESS:
      return !(cm == 1 && gm == 0);
    case RINGS_MATERIAL_FLAG:
      return !engineBlocks && inColour;
    case RINGS_BAND_COUNT:
    case RINGS_BAND_WIDTH:
    case RINGS_BAND_POSITION_VARIATION:
    case RINGS_BAND_SEED:
    case RINGS_BAND_WIDTH_VARIATION:
      return cm == 1 && gm == 0 && gen;
    case RINGS_GENERATE_BANDS:
      return cm == 1 && gm == 0;
    case RINGS_SET_UP_ALPHA:
      return !engineBlocks && !inAlpha;
    default:  // always-enabled shader parameters and the host's own
      return true;
  }
}

void VelorixShader::SetUpAlphaChannel(c4d::Node node) noexcept {
  const c4d::Node material = node.GetOwner();
  if (!material || material.GetType() != VX_TYPE_STANDARD_MATERIAL) return;

  // Never replace the shader the command runs on, nor a layer shader that
  // holds it, nor one that could not be searched to the end.
  const c4d::Node current = c4d::GetChannelShader(c4d::GetChannel(material, VX_CHANNEL_ALPHA));
  if (current == node) return;
  if (current && current.GetType() == VX_TYPE_LAYER_SHADER) {
    const LayerSearch held = SearchLayers(current, node);
    if (!held.complete || held.found) return;
  }

  if (current) {
    current.Remove();
    current.Destroy();
    AnnounceMaterialChange(material);
  }

  const c4d::Node copy = node.Clone();
  if (!copy) return;
  material.GetContainer().SetLink(kAlphaShaderLink, copy.Get());
  c4d::InsertShader(material, copy, nullptr);
  AnnounceMaterialChange(material);
}

bool VelorixShader::IsInMaterialChannel(c4d::Node node, int32_t channelId) noexcept {
  return ChannelHolds(node, channelId) == InChannel::kYes;
}

c4d::Node VelorixShader::FindVelorixInLayers(c4d::Node layerShader) noexcept {
  return SearchLayers(layerShader, nullptr).found;
}

int32_t VelorixShader::BeginRender(c4d::Node node, const VxInitRenderStruct* /*irs*/) noexcept {
  const c4d::BaseContainer bc = node.GetContainer();
  ringColor = bc.GetVector(RINGS_COLOR, kBlack);
  thresholdLow = bc.GetFloat(RINGS_THRESHOLD_LOW, 0.0);
  thresholdHigh = bc.GetFloat(RINGS_THRESHOLD_HIGH, 0.0);
  const double roughness = bc.GetFloat(RINGS_NOISE_ROUGHNESS, 0.0);
  innerRadius = bc.GetFloat(RINGS_INNER_RADIUS, 0.0);
  noiseOctaves = bc.GetFloat(RINGS_NOISE_OCTAVES, 0.0);
  brightness = bc.GetFloat(RINGS_BRIGHTNESS, 0.0);
  noiseOffset = bc.GetFloat(RINGS_NOISE_OFFSET, 0.0);
  lacunarity = bc.GetFloat(RINGS_NOISE_LACUNARITY, 0.0);
  gradient =
      static_cast<const VxGradient*>(bc.GetCustomData(RINGS_GRADIENT, VX_CUSTOMDATA_GRADIENT));
  densityOffset = bc.GetFloat(RINGS_DENSITY_OFFSET, 0.0);
  wrapDensity = bc.GetBool(RINGS_WRAP, false);
  colorMode = bc.GetInt32(RINGS_COLOR_MODE, 0);
  gradientMode = bc.GetInt32(RINGS_GRADIENT_MODE, 0);
  contrast = bc.GetFloat(RINGS_CONTRAST, 0.0);
  gamma = bc.GetFloat(RINGS_GAMMA, 0.0);
  saturation = bc.GetFloat(RINGS_SATURATION, 0.0);
  generateBands = bc.GetBool(RINGS_GENERATE_BANDS, false);
  bandCount = bc.GetInt32(RINGS_BAND_COUNT, 0);
  bandWidth = bc.GetFloat(RINGS_BAND_WIDTH, 0.0) * 0.001;
  positionVariation = bc.GetFloat(RINGS_BAND_POSITION_VARIATION, 0.0) * 0.01;
  bandSeed = bc.GetInt32(RINGS_BAND_SEED, 0);
  widthVariation = bc.GetFloat(RINGS_BAND_WIDTH_VARIATION, 0.0);
  fractalIncrement = 2.0 * (1.0 - roughness);

  // A host without a noise service leaves the table as it is; start from
  // zeros so that it is never read uninitialised.
  std::fill(std::begin(fbmTable), std::end(fbmTable), 0.0);
  c4d::InitFbm(fbmTable, VX_FBM_MAX_OCTAVES, lacunarity, fractalIncrement);

  GenerateBands(
      BandParams{innerRadius, bandCount, bandWidth, positionVariation, bandSeed, widthVariation},
      bandStarts, bandWidths);
  PrepareBandIndex();

  WriteMaterialFlag(node);
  return VX_INITRENDER_OK;
}

void VelorixShader::PrepareBandIndex() noexcept {
  // Only band mode searches the bands; the other modes keep the lists empty.
  const bool bandMode = colorMode != 0 && gradientMode == 0 && generateBands;
  if (!bandMode) {
    bandIndexLower.Flush();
    bandIndexUpper.Flush();
    bandIndexValid = false;
    return;
  }
  const size_t count = std::min(bandStarts.GetCount(), bandWidths.GetCount());
  bandIndexValid = BuildBandIndex(bandStarts.GetData(), bandWidths.GetData(), count, bandIndexLower,
                                  bandIndexUpper);
}

bool VelorixShader::AnyBandHolds(double r) const noexcept {
  if (bandIndexValid)
    return IndexHolds(bandIndexLower.GetData(), bandIndexUpper.GetData(), bandIndexLower.GetCount(),
                      r);
  // Only indices that both lists hold; after a failed growth they may
  // differ in length.
  for (size_t i = std::min(bandStarts.GetCount(), bandWidths.GetCount()); i > 0; --i) {
    const double start = bandStarts[i - 1];
    const double width = bandWidths[i - 1];
    if (r > start && width > r - start) return true;
  }
  return false;
}

void VelorixShader::WriteMaterialFlag(c4d::Node node) const noexcept {
  if (!IsInMaterialChannel(node, VX_CHANNEL_COLOR)) return;
  const c4d::Node material = node.GetOwner();
  if (!material || material.GetType() != VX_TYPE_STANDARD_MATERIAL) return;
  const bool flag = node.GetContainer().GetBool(RINGS_MATERIAL_FLAG, false);
  const VxDescId path = c4d::MakeDescId(kMaterialFlagParam, 0, 0);
  c4d::GeData value;
  if (!value.SetInt32(flag ? 0 : 1)) return;
  material.SetParameter(path, value, 0);
}

void VelorixShader::EndRender(c4d::Node /*node*/) noexcept {}

VxVector VelorixShader::ShadeSample(c4d::Node /*node*/, const VxChannelData& cd) const noexcept {
  const double x = 2.0 * cd.p.x - 1.0;
  const double y = 2.0 * cd.p.y - 1.0;
  const double r = std::sqrt(y * y + x * x);
  if (r > 1.0 || r < innerRadius) return kBlack;

  // The gradient by radius never reads the density: those samples skip the
  // noise, the costliest step, and nothing else changes.
  const bool byRadius = colorMode != 0 && gradientMode == 0;
  double d = 0.0;
  if (!byRadius) {
    const VxVector point{r + noiseOffset, r + noiseOffset, cd.p.z};
    const double n = c4d::Fbm(fbmTable, point, noiseOctaves);
    d = n + densityOffset;
    if (wrapDensity) {
      if (d > 1.0) d = d - 1.0;
    } else {
      d = std::min(1.0, std::max(0.0, d));
    }
  }

  Colour base{0.0, 0.0, 0.0};
  if (colorMode == 0) {
    double v = d < thresholdLow ? 0.0 : d;
    if (thresholdHigh < v) v = 1.0;
    base = Colour{v * ringColor.x, v * ringColor.y, v * ringColor.z};
  } else {
    // Prepared for this sample alone and released at the end of the block.
    const c4d::GradientRender render(gradient, c4d::DefaultInitRenderStruct());
    if (!render) return kBlack;
    VxVector looked = kBlack;
    if (!byRadius) {
      looked = render.CalcGradientPixel(d);
    } else {
      const double t = innerRadius >= 1.0 ? 1.0 : (r - innerRadius) / (1.0 - innerRadius);
      if (!generateBands) {
        looked = render.CalcGradientPixel(t);
      } else {
        // Every band gives the same colour at r: only whether one holds it
        // matters.
        if (AnyBandHolds(r)) looked = render.CalcGradientPixel(t);
      }
    }
    base = Colour{looked.x, looked.y, looked.z};
  }

  const Colour finished = FinishColor(base);
  return VxVector{finished.r, finished.g, finished.b};
}

int32_t VelorixShader::QueryRenderFlags(c4d::Node /*node*/) noexcept {
  return VX_SHADERINFO_ALPHA_SUPPORT;
}

Colour VelorixShader::FinishColor(const Colour& base) const noexcept {
  return velorix::FinishColor(base, contrast, brightness, saturation, gamma);
}

}  // namespace velorix
