# The Blender peer of bench/compare_blender.sh: a Cycles scene that renders
# the ring texture's work with Blender's own nodes, so that a whole Blender
# process can be timed against a whole velorix-render process.
#
#   blender -b --factory-startup --python bench/blender_peer.py -- \
#       [--res 4096] [--threads 0] [--samples 1] [--inner 0.5] [--out peer.png]
#
# The tree, per pixel: r = |2 uv - 1|; an 8-octave fBm (Musgrave, lacunarity
# 2, dimension 0.5) at (r, r, 0) mapped to a density in [0, 1]; a six-knot
# linear colour ramp; brightness/contrast, hue/saturation and a gamma; black
# outside radius 1 and inside the inner radius, through a colour mix, so the
# fBm runs for every pixel as it does in velorix-render. Emission only, no
# bounces, one camera ray per sample, SVM on the CPU.
#
# --threads 0 lets Blender use every core; N fixes it to N threads.
# Prints one line: RESULT res=... threads=... samples=... render_s=... save_s=...
import argparse
import sys
import time

import bpy

RAMP = [
    (0.00, (0.02, 0.02, 0.02, 1.0)),
    (0.24, (0.30, 0.26, 0.22, 1.0)),
    (0.49, (0.80, 0.70, 0.55, 1.0)),
    (0.59, (0.50, 0.42, 0.33, 1.0)),
    (0.62, (0.95, 0.88, 0.75, 1.0)),
    (1.00, (0.60, 0.52, 0.42, 1.0)),
]


def options():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    parser = argparse.ArgumentParser(prog="blender_peer.py")
    parser.add_argument("--res", type=int, default=4096, help="image side in pixels")
    parser.add_argument("--threads", type=int, default=0, help="0: every core")
    parser.add_argument("--samples", type=int, default=1, help="camera rays a pixel")
    parser.add_argument("--inner", type=float, default=0.5, help="inner radius, outer is 1")
    parser.add_argument("--out", default="peer.png")
    args = parser.parse_args(argv)
    if args.res < 1 or args.threads < 0 or args.samples < 1:
        parser.error("--res and --samples must be at least 1, --threads at least 0")
    return args


class Tree:
    """Adds nodes to a material's tree and wires them."""

    def __init__(self, material):
        material.use_nodes = True
        self.nodes = material.node_tree.nodes
        self.links = material.node_tree.links
        for node in list(self.nodes):
            self.nodes.remove(node)

    def add(self, kind, **inputs):
        node = self.nodes.new(kind)
        for name, value in inputs.items():
            self.feed(node.inputs[name], value)
        return node

    def feed(self, socket, value):
        if isinstance(value, bpy.types.NodeSocket):
            self.links.new(value, socket)
        else:
            socket.default_value = value

    def math(self, operation, a, b, clamp=False):
        node = self.nodes.new("ShaderNodeMath")
        node.operation = operation
        node.use_clamp = clamp
        self.feed(node.inputs[0], a)
        self.feed(node.inputs[1], b)
        return node


def ring_material(inner):
    material = bpy.data.materials.new("Rings")
    tree = Tree(material)
    coords = tree.add("ShaderNodeTexCoord")
    centred = tree.nodes.new("ShaderNodeVectorMath")
    centred.operation = "MULTIPLY_ADD"
    tree.feed(centred.inputs[0], coords.outputs["UV"])
    tree.feed(centred.inputs[1], (2.0, 2.0, 0.0))
    tree.feed(centred.inputs[2], (-1.0, -1.0, 0.0))
    length = tree.nodes.new("ShaderNodeVectorMath")
    length.operation = "LENGTH"
    tree.feed(length.inputs[0], centred.outputs["Vector"])
    radius = length.outputs["Value"]

    point = tree.add("ShaderNodeCombineXYZ", X=radius, Y=radius, Z=0.0)
    fbm = tree.nodes.new("ShaderNodeTexMusgrave")
    fbm.musgrave_type = "FBM"
    fbm.musgrave_dimensions = "3D"
    for name, value in (("Scale", 1.0), ("Detail", 8.0), ("Dimension", 0.5), ("Lacunarity", 2.0)):
        tree.feed(fbm.inputs[name], value)
    tree.feed(fbm.inputs["Vector"], point.outputs["Vector"])
    density = tree.nodes.new("ShaderNodeMath")
    density.operation = "MULTIPLY_ADD"
    density.use_clamp = True
    tree.feed(density.inputs[0], fbm.outputs["Fac"])
    tree.feed(density.inputs[1], 0.5)
    tree.feed(density.inputs[2], 0.5)

    ramp = tree.add("ShaderNodeValToRGB", Fac=density.outputs["Value"])
    ramp.color_ramp.interpolation = "LINEAR"
    elements = ramp.color_ramp.elements
    while len(elements) < len(RAMP):
        elements.new(0.5)
    for element, (position, colour) in zip(elements, RAMP):
        element.position = position
        element.color = colour

    graded = tree.add("ShaderNodeBrightContrast", Color=ramp.outputs["Color"], Bright=0.05,
                      Contrast=0.2)
    graded = tree.add("ShaderNodeHueSaturation", Color=graded.outputs["Color"], Hue=0.5,
                      Saturation=1.2, Value=1.0, Fac=1.0)
    graded = tree.add("ShaderNodeGamma", Color=graded.outputs["Color"], Gamma=1.1)

    outside = tree.math("GREATER_THAN", radius, 1.0)
    inside = tree.math("LESS_THAN", radius, inner)
    empty = tree.math("MAXIMUM", outside.outputs["Value"], inside.outputs["Value"])
    mix = tree.nodes.new("ShaderNodeMixRGB")
    mix.blend_type = "MIX"
    tree.feed(mix.inputs["Fac"], empty.outputs["Value"])
    tree.feed(mix.inputs["Color1"], graded.outputs["Color"])
    tree.feed(mix.inputs["Color2"], (0.0, 0.0, 0.0, 1.0))
    emission = tree.add("ShaderNodeEmission", Color=mix.outputs["Color"], Strength=1.0)
    output = tree.add("ShaderNodeOutputMaterial")
    tree.feed(output.inputs["Surface"], emission.outputs["Emission"])
    return material


def build_scene(args):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    # A 2 x 2 plane whose UVs span the unit square, seen whole by an
    # orthographic camera above it.
    bpy.ops.mesh.primitive_plane_add(size=2.0, location=(0.0, 0.0, 0.0))
    plane = bpy.context.active_object
    plane.data.materials.append(ring_material(args.inner))
    camera = bpy.data.cameras.new("Camera")
    camera.type = "ORTHO"
    camera.ortho_scale = 2.0
    camera.clip_start = 0.1
    camera.clip_end = 10.0
    camera_object = bpy.data.objects.new("Camera", camera)
    camera_object.location = (0.0, 0.0, 1.0)
    scene.collection.objects.link(camera_object)
    scene.camera = camera_object
    world = bpy.data.worlds.new("World")
    world.use_nodes = True
    background = world.node_tree.nodes["Background"]
    background.inputs["Color"].default_value = (0.0, 0.0, 0.0, 1.0)
    background.inputs["Strength"].default_value = 0.0
    scene.world = world

    render = scene.render
    render.engine = "CYCLES"
    render.resolution_x = render.resolution_y = args.res
    render.resolution_percentage = 100
    render.use_compositing = False
    render.use_sequencer = False
    render.film_transparent = False
    render.image_settings.file_format = "PNG"
    render.image_settings.color_mode = "RGB"
    render.image_settings.color_depth = "8"
    render.image_settings.compression = 15
    render.threads_mode = "FIXED" if args.threads > 0 else "AUTO"
    if args.threads > 0:
        render.threads = args.threads
    # The ramp's colours unchanged by the view.
    scene.view_settings.view_transform = "Standard"
    scene.view_settings.look = "None"
    scene.view_settings.exposure = 0.0
    scene.view_settings.gamma = 1.0

    cycles = scene.cycles
    cycles.device = "CPU"
    cycles.feature_set = "SUPPORTED"
    cycles.shading_system = False  # SVM
    cycles.samples = args.samples
    cycles.use_adaptive_sampling = False
    cycles.use_denoising = False
    cycles.pixel_filter_type = "BOX"
    # One ray at the pixel's centre, or a box over the whole pixel.
    cycles.filter_width = 1.0 if args.samples > 1 else 0.01
    cycles.max_bounces = 0
    cycles.diffuse_bounces = cycles.glossy_bounces = cycles.transmission_bounces = 0
    cycles.volume_bounces = cycles.transparent_max_bounces = 0
    cycles.caustics_reflective = cycles.caustics_refractive = False
    cycles.use_auto_tile = False
    cycles.seed = 0
    return scene


def main():
    args = options()
    scene = build_scene(args)
    start = time.perf_counter()
    bpy.ops.render.render(write_still=False)
    rendered = time.perf_counter()
    bpy.data.images["Render Result"].save_render(args.out, scene=scene)
    saved = time.perf_counter()
    print("RESULT res=%d threads=%d samples=%d render_s=%.4f save_s=%.4f blender=%s"
          % (args.res, args.threads, args.samples, rendered - start, saved - rendered,
             bpy.app.version_string))
    sys.stdout.flush()


main()
