// The ring in its scene: a WebGL view (three.js, served from /vendor/) of a
// planet with the ring texture around it, lit by a sun the user can drag.
// The planet's shadow on the ring and the ring's shadow on the planet (through
// the texture's A) are traced in the fragment shaders, one ray each.
//
// Interface (window.VelorixView3D):
//   mount(element, {controls})  builds the view (canvas and its controls)
//                       inside element, and puts the page's own controls
//                       (the planet's, say) into its bar of settings; returns
//                       true when WebGL works, false (with a note in element,
//                       the page's controls left where they are) when it does
//                       not. Called once.
//   update(options)     shows a new scene; every key is optional and keeps
//                       its value when left out:
//                         textureUrl    the ring as a radial strip, inner edge
//                                       at x = 0 (an image URL, sRGB RGB, A
//                                       as is)
//                         innerRadius   the strip's inner radius, ring units
//                         hasAlpha      the strip's A is the ring's opacity
//                         alphaConstant the opacity while hasAlpha is false
//                         planetRadius  in ring units (outer edge = 1)
//                         planetColor   [r, g, b] in 0..1, sRGB
//                       With a texture, the other keys are taken with it once
//                       it has loaded. Resolves true once a frame with it is
//                       drawn, false when a newer texture replaced it or it
//                       failed to load (the scene on screen stays as it was).
//   applyScene(block)   a preset's `scene` block: {planet_radius,
//                       planet_color}; absent keys keep the page's settings.
//   sceneBlock()        the view's planet as such a block
//   setSun(azimuthDeg, elevationDeg)  azimuth 0 towards +z, 90 towards +x
//   setView('above'|'tilted'|'edge'|'unlit', azimuthDeg)  the one-click
//                       views; the camera keeps its azimuth when none is given
//   setFullSize(on)     the view over the whole window (its button, Escape)
//   fullSize            whether it is
//   movingRatio         the share of the pixel ratio drawn while the camera or
//                       the sun moves (0.5; 1 draws every frame in full)
//   project([x, y, z])  a world point's position in the canvas, CSS pixels
//   readPixel(x, y)     the colour drawn at a canvas position, [r, g, b, a]
//                       0..255 (renders a frame and reads it back);
//   readPixels(positions, radius)  the same for [{x, y}], each averaged over
//                       a square of (2 radius + 1)² device pixels
//   snapshot()          a frame's pixels, {width, height, ratio, data}
//   textureUrl          the URL of the ring texture on screen
//   camera              {azimuth, elevation (degrees), distance}
//   sun                 {azimuth, elevation, position (of its disc)}
//   stats               {frames, frameTimes, lastFrameAt}
// The ring lies in the y = 0 plane around the origin; the planet is a sphere
// at the origin; the sun is a direction.
'use strict';

(() => {
  const DEFAULTS = {
    innerRadius: 0,
    hasAlpha: false,
    alphaConstant: 0.85,
    planetRadius: 60268 / 140180,  // Saturn's equatorial radius over its ring's outer edge
    planetColor: [0.85, 0.76, 0.58],
  };
  const SEGMENTS = 512;   // around the annulus
  const DISTANCE = 2.9;   // camera distance from the centre
  const SUN_DISTANCE = 6;
  // The planet's mesh against its radius: room for the smoothed rim. The
  // mesh only bounds the traced sphere, so it is coarse (48 x 24: its faces
  // stay beyond 1.025 radii); software WebGL spent about 8 ms more a frame
  // on a 96 x 64 one, whatever the canvas's size.
  const PLANET_MESH = 1.03;
  // While the camera or the sun moves, frames are drawn at this share of the
  // pixel ratio (a quarter of the pixels: software WebGL shades every one on
  // the CPU), and in full once nothing has moved for STILL_MS.
  const MOVING_RATIO = 0.5;
  const STILL_MS = 200;
  const VIEWS = {
    above: { label: 'From above', elevation: 89.9 },
    tilted: { label: 'Tilted 27°', elevation: 27 },
    edge: { label: 'Edge-on', elevation: 0 },
    unlit: { label: 'Unlit side', elevation: -27 },  // mirrored to the sun's other side
  };

  // Shared by both shaders: sRGB decoding and encoding, and the ring's
  // opacity at a radius.
  const COMMON = `
    uniform sampler2D uRing;
    uniform float uInner, uHasAlpha, uAlphaConst, uReady, uPlanetR;
    uniform vec3 uSun;
    vec3 toLinear(vec3 c) {
      return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(0.04045, c));
    }
    vec3 toSrgb(vec3 c) {
      c = clamp(c, 0.0, 1.0);
      return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(0.0031308, c));
    }
    float ringU(float r) { return (r - uInner) / max(1.0 - uInner, 1e-6); }
    float ringOpacity(vec4 texel) { return uHasAlpha > 0.5 ? texel.a : uAlphaConst; }
  `;

  const RING_VERTEX = `
    varying vec3 vWorld;
    varying vec2 vUv;
    void main() {
      vUv = uv;
      vec4 w = modelMatrix * vec4(position, 1.0);
      vWorld = w.xyz;
      gl_Position = projectionMatrix * viewMatrix * w;
    }
  `;
  const RING_FRAGMENT = COMMON + `
    varying vec3 vWorld;
    varying vec2 vUv;
    void main() {
      if (uReady < 0.5) discard;
      float r = length(vWorld.xz);
      float u = ringU(r);
      // Coverage of the two edges, smoothed over one pixel.
      float fw = max(fwidth(r), 1e-6);
      float cover = clamp((1.0 - r) / fw + 0.5, 0.0, 1.0) * clamp((r - uInner) / fw + 0.5, 0.0, 1.0);
      if (cover <= 0.0 || u < 0.0 || u > 1.0) discard;
      vec4 texel = texture2D(uRing, vec2(u, 0.5));
      float a = ringOpacity(texel);
      vec3 albedo = toLinear(texel.rgb);
      // The planet's shadow: does the ray towards the sun pass through it?
      float along = -dot(vWorld, uSun);
      float miss = length(vWorld + along * uSun);
      float soft = max(fwidth(miss), uPlanetR * 0.005);
      float lit = along > 0.0 ? smoothstep(uPlanetR - soft, uPlanetR + soft, miss) : 1.0;
      // A thin layer of particles (Lommel-Seeliger) on the sunlit face; seen
      // from the other face, the light that passes between them.
      vec3 view = normalize(cameraPosition - vWorld);
      float mu0 = abs(uSun.y), mu = abs(view.y);
      float sameSide = step(0.0, uSun.y * view.y);
      float face = mix((1.0 - a) * 1.2, min(1.5, 2.0 * mu0 / max(mu0 + mu, 1e-4)), sameSide);
      vec3 colour = albedo * (0.02 + lit * face * min(1.0, mu0 * 8.0 + 0.15));
      gl_FragColor = vec4(toSrgb(colour), a * cover);
    }
  `;

  const PLANET_VERTEX = `
    varying vec3 vWorld;
    void main() {
      vec4 w = modelMatrix * vec4(position, 1.0);
      vWorld = w.xyz;
      gl_Position = projectionMatrix * viewMatrix * w;
    }
  `;
  const PLANET_FRAGMENT = COMMON + `
    uniform vec3 uPlanetColour;
    varying vec3 vWorld;
    void main() {
      // The mesh is a little larger than the planet; each pixel traces the
      // exact sphere, and its rim is smoothed over one pixel.
      vec3 rd = normalize(vWorld - cameraPosition);
      float b = dot(cameraPosition, rd);
      float miss = length(cameraPosition - b * rd);
      float cover = clamp((uPlanetR - miss) / max(fwidth(miss), 1e-6) + 0.5, 0.0, 1.0);
      if (cover <= 0.0) discard;
      float h = sqrt(max(uPlanetR * uPlanetR - miss * miss, 0.0));
      vec3 p = cameraPosition + (-b - h) * rd;
      vec3 n = normalize(p);
      float diffuse = max(dot(n, uSun), 0.0);
      // The ring's shadow: where the ray towards the sun crosses the ring
      // plane, the texture's opacity there keeps that much of the light.
      float through = 1.0;
      if (uReady > 0.5 && abs(uSun.y) > 1e-5) {
        float t = -p.y / uSun.y;
        if (t > 0.0) {
          float r = length((p + t * uSun).xz);
          float u = ringU(r);
          if (u >= 0.0 && u <= 1.0 && r <= 1.0) {
            through = 1.0 - ringOpacity(texture2D(uRing, vec2(u, 0.5)));
          }
        }
      }
      // Faint belts by latitude, so that the sphere reads as a planet.
      float lat = n.y;
      float belts = 1.0 + 0.05 * sin(lat * 23.0) + 0.035 * sin(lat * 51.0 + 1.3);
      vec3 view = normalize(cameraPosition - vWorld);
      float limb = 0.75 + 0.25 * sqrt(max(dot(n, view), 0.0));
      vec3 albedo = toLinear(uPlanetColour) * belts * limb;
      gl_FragColor = vec4(toSrgb(albedo * (0.015 + diffuse * through)), cover);
    }
  `;

  let THREE = null;
  let renderer = null, scene = null, camera = null, controls = null;
  let ring = null, planet = null, sunSprite = null, canvas = null;
  let uniforms = null;
  const settings = { ...DEFAULTS, planetColor: [...DEFAULTS.planetColor] };
  const sun = { azimuth: -40, elevation: 20 };
  let ringInner = null;        // the inner radius the ring mesh was built for
  let pending = null;          // the texture load in flight: {abort, seq}
  let textureSeq = 0;          // texture loads so far; only the newest is shown
  let shownUrl = null;         // the texture's URL on screen
  let frameQueued = false;
  const waiting = [];          // resolvers of updates, run when their frame is drawn
  const ui = {};
  const stats = { frames: 0, frameTimes: [], lastFrameAt: 0 };
  let fullRatio = 1;           // the pixel ratio of a still frame
  let movingRatio = MOVING_RATIO;
  let stillTimer = null;       // set while frames are drawn at the moving ratio
  let host = null;             // the element mounted into

  function el(tag, attrs, children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === 'text') e.textContent = v;
      else e.setAttribute(k, v);
    }
    for (const c of children || []) e.append(c);
    return e;
  }

  function clampNumber(v, lo, hi, fallback) {
    const n = Number(v);
    return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : fallback;
  }

  function sunDirection() {
    const a = sun.azimuth * Math.PI / 180, e = sun.elevation * Math.PI / 180;
    return new THREE.Vector3(Math.cos(e) * Math.sin(a), Math.sin(e), Math.cos(e) * Math.cos(a));
  }

  // An annulus from the inner radius to 1, in the y = 0 plane, with radial
  // UVs (u from the inner edge out, v around). The outer ring of vertices
  // sits a little beyond 1 so that its chords enclose the circle; the
  // fragment shader cuts both edges at their exact radius.
  function ringGeometry(inner) {
    const outer = 1 / Math.cos(Math.PI / SEGMENTS);
    const lo = Math.max(0, inner) * Math.cos(Math.PI / SEGMENTS);
    const pos = new Float32Array((SEGMENTS + 1) * 2 * 3);
    const uv = new Float32Array((SEGMENTS + 1) * 2 * 2);
    const index = [];
    for (let i = 0; i <= SEGMENTS; i++) {
      const t = i / SEGMENTS, a = t * 2 * Math.PI;
      const c = Math.cos(a), s = Math.sin(a);
      pos.set([lo * c, 0, lo * s, outer * c, 0, outer * s], i * 6);
      uv.set([0, t, 1, t], i * 4);
      if (i < SEGMENTS) {
        const k = i * 2;
        index.push(k, k + 1, k + 2, k + 1, k + 3, k + 2);
      }
    }
    const g = new THREE.BufferGeometry();
    g.setIndex(index);
    g.setAttribute('position', new THREE.BufferAttribute(pos, 3));
    g.setAttribute('uv', new THREE.BufferAttribute(uv, 2));
    return g;
  }

  function applySettings() {
    if (!uniforms) return;
    const inner = clampNumber(settings.innerRadius, 0, 1, 0);
    if (inner !== ringInner) {
      ring.geometry.dispose();
      ring.geometry = ringGeometry(inner);
      ringInner = inner;
    }
    uniforms.uInner.value = inner;
    uniforms.uHasAlpha.value = settings.hasAlpha ? 1 : 0;
    uniforms.uAlphaConst.value = clampNumber(settings.alphaConstant, 0, 1, DEFAULTS.alphaConstant);
    const pr = clampNumber(settings.planetRadius, 0.01, 2, DEFAULTS.planetRadius);
    uniforms.uPlanetR.value = pr;
    planet.scale.setScalar(pr * PLANET_MESH);
    uniforms.uPlanetColour.value.set(...settings.planetColor.map((v) => clampNumber(v, 0, 1, 0)));
    const d = sunDirection();
    uniforms.uSun.value.copy(d);
    sunSprite.position.copy(d).multiplyScalar(SUN_DISTANCE);
    showSettings();
    requestFrame();
  }

  function showSettings() {
    if (!ui.opacity) return;
    ui.opacity.value = String(settings.alphaConstant);
    ui.opacity.disabled = !!settings.hasAlpha;
    ui.opacityNote.textContent = settings.hasAlpha ? 'the alpha copy gives the opacity' : '';
    ui.azimuth.value = String(Math.round(sun.azimuth));
    ui.elevation.value = String(Math.round(sun.elevation));
  }

  function requestFrame() {
    if (frameQueued || !renderer) return;
    frameQueued = true;
    requestAnimationFrame(() => {
      frameQueued = false;
      draw();
      for (const done of waiting.splice(0)) done(true);
    });
  }

  // The camera or the sun moves: draw at the moving ratio until it rests.
  function moving() {
    if (!renderer) return;
    if (stillTimer === null && movingRatio < 1) renderer.setPixelRatio(fullRatio * movingRatio);
    clearTimeout(stillTimer);
    stillTimer = setTimeout(still, STILL_MS);
  }

  function still() {
    if (stillTimer === null) return;
    clearTimeout(stillTimer);
    stillTimer = null;
    renderer.setPixelRatio(fullRatio);
    requestFrame();
  }

  function setFullSize(on) {
    if (!host) return;
    const full = !!on;
    host.classList.toggle('v3d-max', full);
    ui.fullSize.setAttribute('aria-pressed', String(full));
    ui.fullSize.textContent = full ? 'Exit full size' : 'Full size';
    ui.fullSize.title = full ? 'Back to the page (Escape)' : 'The 3D view over the whole window';
    requestFrame();
  }

  function draw() {
    resize();
    renderer.render(scene, camera);
    const now = performance.now();
    if (stats.lastFrameAt) {
      stats.frameTimes.push(now - stats.lastFrameAt);
      if (stats.frameTimes.length > 2000) stats.frameTimes.shift();
    }
    stats.lastFrameAt = now;
    stats.frames++;
  }

  function resize() {
    const w = canvas.clientWidth, h = canvas.clientHeight;
    const size = renderer.getSize(new THREE.Vector2());
    if (w > 0 && h > 0 && (size.x !== w || size.y !== h)) {
      renderer.setSize(w, h, false);
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
    }
  }

  // A view keeps the camera's azimuth unless given one (degrees, the sun's
  // convention); from above, the camera backs off until the whole ring fits.
  function setView(name, azimuthDeg) {
    const v = VIEWS[name];
    if (!v || !controls) return;
    let elevation = v.elevation;
    if (name === 'unlit') elevation = sun.elevation >= 0 ? -27 : 27;
    const azimuth = Number.isFinite(Number(azimuthDeg)) && azimuthDeg !== null
      ? Number(azimuthDeg) * Math.PI / 180 : controls.getAzimuthalAngle();
    let d = camera.position.distanceTo(controls.target) || DISTANCE;
    if (name === 'above') {
      const halfHeight = Math.tan(camera.fov * Math.PI / 360);
      d = Math.max(d, 1.08 / Math.min(halfHeight, halfHeight * camera.aspect));
    }
    const phi = (90 - elevation) * Math.PI / 180;
    camera.position.setFromSphericalCoords(d, phi, azimuth).add(controls.target);
    camera.lookAt(controls.target);
    controls.update();
    requestFrame();
  }

  function setSun(azimuth, elevation) {
    const a = Number(azimuth), e = Number(elevation);
    if (Number.isFinite(a)) sun.azimuth = ((a + 180) % 360 + 360) % 360 - 180;
    if (Number.isFinite(e)) sun.elevation = Math.min(89, Math.max(-89, e));
    applySettings();
  }

  // Canvas position (CSS pixels) of a world point.
  function project(p) {
    resize();  // the camera as the next frame will have it
    camera.updateMatrixWorld();
    const v = new THREE.Vector3(p[0], p[1], p[2]).project(camera);
    return { x: (v.x + 1) / 2 * canvas.clientWidth, y: (1 - v.y) / 2 * canvas.clientHeight };
  }

  // A frame drawn now and read back: {width, height, ratio (device pixels
  // a CSS pixel), data (RGBA rows, bottom row first, as WebGL reads them)}.
  function snapshot() {
    still();  // read back what a still frame shows
    draw();
    const gl = renderer.getContext();
    const width = gl.drawingBufferWidth, height = gl.drawingBufferHeight;
    const data = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, data);
    return { width, height, ratio: width / canvas.clientWidth, data };
  }

  // The mean colour of the (2 radius + 1)² device pixels around each canvas
  // position (CSS pixels), from one frame.
  function readPixels(positions, radius = 0) {
    const snap = snapshot();
    return positions.map(({ x, y }) => {
      const cx = Math.round(x * snap.ratio), cy = snap.height - 1 - Math.round(y * snap.ratio);
      const sum = [0, 0, 0, 0];
      let n = 0;
      for (let j = cy - radius; j <= cy + radius; j++) {
        for (let i = cx - radius; i <= cx + radius; i++) {
          if (i < 0 || j < 0 || i >= snap.width || j >= snap.height) continue;
          for (let c = 0; c < 4; c++) sum[c] += snap.data[(j * snap.width + i) * 4 + c];
          n++;
        }
      }
      return sum.map((v) => (n ? v / n : NaN));
    });
  }

  function readPixel(x, y) {
    return readPixels([{ x, y }])[0];
  }

  // Dragging the sun: a press near its disc takes the sun (before the orbit
  // controls see the press); the sun then follows the pointer on a sphere
  // around the scene.
  // With Shift held, a drag anywhere turns the sun instead (it is often
  // behind the camera).
  function sunGrab(event) {
    const rect = canvas.getBoundingClientRect();
    const s = project(sunSprite.position.toArray());
    const dx = event.clientX - rect.left - s.x, dy = event.clientY - rect.top - s.y;
    const inFront = sunSprite.position.clone().project(camera).z < 1;
    if (!event.shiftKey && (!inFront || dx * dx + dy * dy > 24 * 24)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    let last = { x: event.clientX, y: event.clientY };
    const move = event.shiftKey ? (e) => {
      moving();
      setSun(sun.azimuth - (e.clientX - last.x) * 0.4, sun.elevation - (e.clientY - last.y) * 0.3);
      last = { x: e.clientX, y: e.clientY };
    } : (e) => { moving(); dragSunTo(e.clientX - rect.left, e.clientY - rect.top); };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  }

  function dragSunTo(x, y) {
    const ndc = new THREE.Vector2(x / canvas.clientWidth * 2 - 1, 1 - y / canvas.clientHeight * 2);
    const ray = new THREE.Raycaster();
    ray.setFromCamera(ndc, camera);
    const hit = new THREE.Vector3();
    const sphere = new THREE.Sphere(new THREE.Vector3(), SUN_DISTANCE);
    if (!ray.ray.intersectSphere(sphere, hit)) return;
    // The far side of the sphere when the camera is inside it.
    const o = ray.ray.origin, dir = ray.ray.direction;
    const b = o.dot(dir), c = o.lengthSq() - SUN_DISTANCE * SUN_DISTANCE;
    const t = -b + Math.sqrt(Math.max(0, b * b - c));
    hit.copy(o).addScaledVector(dir, t).normalize();
    setSun(Math.atan2(hit.x, hit.z) * 180 / Math.PI, Math.asin(Math.min(1, Math.max(-1, hit.y))) * 180 / Math.PI);
  }

  // Arrow keys orbit, + and - zoom, while the canvas has the focus.
  function onKey(event) {
    const step = 5 * Math.PI / 180;
    const offset = camera.position.clone().sub(controls.target);
    const sph = new THREE.Spherical().setFromVector3(offset);
    if (event.key === 'ArrowLeft') sph.theta -= step;
    else if (event.key === 'ArrowRight') sph.theta += step;
    else if (event.key === 'ArrowUp') sph.phi -= step;
    else if (event.key === 'ArrowDown') sph.phi += step;
    else if (event.key === '+' || event.key === '=') sph.radius *= 0.9;
    else if (event.key === '-') sph.radius /= 0.9;
    else return;
    event.preventDefault();
    sph.phi = Math.min(Math.PI - 1e-3, Math.max(1e-3, sph.phi));
    sph.radius = Math.min(controls.maxDistance, Math.max(controls.minDistance, sph.radius));
    camera.position.setFromSpherical(sph).add(controls.target);
    camera.lookAt(controls.target);
    moving();
    controls.update();
    requestFrame();
  }

  function buildControls(element, stage, pageControls) {
    const bar = el('div', { class: 'v3d-bar', role: 'group', 'aria-label': '3D view' });
    for (const [name, v] of Object.entries(VIEWS)) {
      const b = el('button', { type: 'button', 'data-view': name, text: v.label });
      b.addEventListener('click', () => setView(name));
      bar.append(b);
    }
    // Over the canvas's corner, so that it is there on a phone too, where
    // the bars below give way to the panel.
    ui.fullSize = el('button', { type: 'button', class: 'v3d-full', 'aria-pressed': 'false' });
    ui.fullSize.addEventListener('click', () => setFullSize(!host.classList.contains('v3d-max')));
    stage.append(ui.fullSize);
    setFullSize(false);
    window.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && host.classList.contains('v3d-max')) setFullSize(false);
    });
    const field = (label, input) => el('label', {}, [label + ' ', input]);
    ui.azimuth = el('input', { type: 'range', min: '-180', max: '180', step: '1', id: 'v3d-sun-azimuth' });
    ui.elevation = el('input', { type: 'range', min: '-89', max: '89', step: '1', id: 'v3d-sun-elevation' });
    ui.opacity = el('input', { type: 'range', min: '0', max: '1', step: '0.01', id: 'v3d-opacity' });
    ui.opacityNote = el('span', { class: 'note' });
    ui.azimuth.addEventListener('input', () => setSun(ui.azimuth.value, undefined));
    ui.elevation.addEventListener('input', () => setSun(undefined, ui.elevation.value));
    ui.opacity.addEventListener('input', () => { settings.alphaConstant = Number(ui.opacity.value); applySettings(); });
    const sunRow = el('div', { class: 'v3d-bar' }, [
      field('Sun azimuth', ui.azimuth), field('Sun elevation', ui.elevation)]);
    const sceneRow = el('div', { class: 'v3d-bar' }, [
      ...pageControls, field('Ring opacity', ui.opacity), ui.opacityNote]);
    element.append(bar, sunRow, sceneRow);
  }

  function mount(element, options) {
    if (renderer) return true;
    THREE = window.THREE || null;
    canvas = el('canvas', {
      class: 'v3d-canvas', tabindex: '0', role: 'img',
      'aria-label': 'The ring around its planet in 3D: drag to orbit, drag the sun (or Shift and drag) to move it, ' +
        'arrow keys orbit, + and - zoom',
    });
    element.classList.add('v3d');
    host = element;
    const stage = el('div', { class: 'v3d-stage' }, [canvas]);
    element.append(stage);
    try {
      if (!THREE || !THREE.OrbitControls) throw new Error('three.js is not available');
      renderer = new THREE.WebGLRenderer({ canvas, antialias: false, alpha: false });
    } catch (err) {
      stage.remove();
      element.append(el('p', { class: 'note', text: 'No 3D view: ' + err.message }));
      renderer = null;
      return false;
    }
    fullRatio = Math.min(2, window.devicePixelRatio || 1);
    renderer.setPixelRatio(fullRatio);
    renderer.setClearColor(0x05070c, 1);
    scene = new THREE.Scene();
    camera = new THREE.PerspectiveCamera(35, 16 / 9, 0.05, 50);
    camera.position.setFromSphericalCoords(DISTANCE, (90 - 27) * Math.PI / 180, 0);
    uniforms = {
      uRing: { value: null },
      uInner: { value: 0 },
      uHasAlpha: { value: 0 },
      uAlphaConst: { value: DEFAULTS.alphaConstant },
      uReady: { value: 0 },
      uSun: { value: new THREE.Vector3(0, 1, 0) },
      uPlanetR: { value: DEFAULTS.planetRadius },
      uPlanetColour: { value: new THREE.Vector3() },
    };
    const placeholder = new THREE.DataTexture(new Uint8Array([0, 0, 0, 0]), 1, 1, THREE.RGBAFormat);
    placeholder.needsUpdate = true;
    uniforms.uRing.value = placeholder;
    // Blended for its smoothed rim, drawn before the ring (renderOrder).
    const planetMaterial = new THREE.ShaderMaterial({
      uniforms, vertexShader: PLANET_VERTEX, fragmentShader: PLANET_FRAGMENT, transparent: true });
    planetMaterial.extensions.derivatives = true;
    planet = new THREE.Mesh(new THREE.SphereGeometry(1, 48, 24), planetMaterial);
    const ringMaterial = new THREE.ShaderMaterial({
      uniforms, vertexShader: RING_VERTEX, fragmentShader: RING_FRAGMENT,
      transparent: true, depthWrite: false, side: THREE.DoubleSide,
    });
    ringMaterial.extensions.derivatives = true;
    ring = new THREE.Mesh(ringGeometry(0), ringMaterial);
    ring.renderOrder = 1;
    ringInner = 0;
    const glow = document.createElement('canvas');
    glow.width = glow.height = 64;
    const g = glow.getContext('2d');
    const grad = g.createRadialGradient(32, 32, 0, 32, 32, 32);
    grad.addColorStop(0, 'rgba(255,250,235,1)');
    grad.addColorStop(0.25, 'rgba(255,236,190,0.9)');
    grad.addColorStop(1, 'rgba(255,200,120,0)');
    g.fillStyle = grad;
    g.fillRect(0, 0, 64, 64);
    sunSprite = new THREE.Sprite(new THREE.SpriteMaterial({
      map: new THREE.CanvasTexture(glow), depthWrite: false, transparent: true }));
    sunSprite.scale.setScalar(0.9);
    scene.add(planet, ring, sunSprite);
    // The sun's grab comes before the orbit controls' own press handler.
    canvas.addEventListener('mousedown', sunGrab);
    controls = new THREE.OrbitControls(camera, canvas);
    controls.enableKeys = false;   // they would listen on the whole window
    controls.enablePan = false;
    controls.minDistance = 1.2;
    controls.maxDistance = 12;
    controls.addEventListener('change', () => { moving(); requestFrame(); });
    canvas.addEventListener('keydown', onKey);
    const pageControls = ((options && options.controls) || []).filter((c) => c instanceof Node);
    buildControls(element, stage, pageControls);
    if (window.ResizeObserver) new ResizeObserver(requestFrame).observe(canvas);
    applySettings();
    return true;
  }

  function loadTexture(url, mySeq) {
    if (pending) pending.abort.abort();
    const abort = new AbortController();
    pending = { abort, seq: mySeq };
    return fetch(url, { signal: abort.signal })
      .then((res) => {
        if (!res.ok) throw new Error(res.status + ' ' + res.statusText);
        return res.blob();
      })
      .then((blob) => createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' }))
      .then((bitmap) => {
        if (mySeq !== textureSeq) { bitmap.close(); return false; }
        const t = new THREE.Texture(bitmap);
        t.flipY = false;
        t.premultiplyAlpha = false;
        t.wrapS = t.wrapT = THREE.ClampToEdgeWrapping;
        t.minFilter = THREE.LinearMipmapLinearFilter;
        t.magFilter = THREE.LinearFilter;
        t.anisotropy = Math.min(4, renderer.capabilities.getMaxAnisotropy());
        t.needsUpdate = true;
        const old = uniforms.uRing.value;
        uniforms.uRing.value = t;
        if (old && old.image && old.image.close) old.image.close();
        if (old) old.dispose();
        uniforms.uReady.value = 1;
        shownUrl = url;
        return true;
      })
      .catch(() => false)
      .finally(() => { if (pending && pending.seq === mySeq) pending = null; });
  }

  async function update(options) {
    if (!renderer) return false;
    const o = options || {};
    // Taken together with the texture they belong to, or not at all.
    // The inner radius as the strip reads it (NaN as 0, clamped to [0, 1]);
    // other values that are not numbers are left out.
    const next = {};
    if (o.innerRadius !== undefined) next.innerRadius = clampNumber(o.innerRadius, 0, 1, 0);
    if (o.hasAlpha !== undefined) next.hasAlpha = !!o.hasAlpha;
    for (const key of ['alphaConstant', 'planetRadius']) {
      if (o[key] !== undefined && o[key] !== null && Number.isFinite(Number(o[key]))) next[key] = Number(o[key]);
    }
    const c = o.planetColor;
    if (Array.isArray(c) && c.length === 3 && c.every((v) => v !== null && Number.isFinite(Number(v)))) {
      next.planetColor = c.map(Number);
    }
    if (o.textureUrl) {
      const ok = await loadTexture(o.textureUrl, ++textureSeq);
      if (!ok) return false;  // replaced by a newer texture, or failed
    }
    Object.assign(settings, next);
    applySettings();
    return new Promise((resolve) => { waiting.push(resolve); requestFrame(); });
  }

  function applyScene(block) {
    if (!block || typeof block !== 'object') return;
    const r = Number(block.planet_radius);
    if (block.planet_radius !== null && Number.isFinite(r) && r > 0) settings.planetRadius = r;
    const c = block.planet_color;
    if (Array.isArray(c) && c.length === 3 && c.every((v) => v !== null && Number.isFinite(Number(v)))) {
      settings.planetColor = c.map(Number);
    }
    applySettings();
  }

  function sceneBlock() {
    return { planet_radius: settings.planetRadius, planet_color: [...settings.planetColor] };
  }

  window.VelorixView3D = {
    mount, update, applyScene, sceneBlock, setSun, setView, setFullSize, project, readPixel, readPixels, snapshot, stats,
    get fullSize() { return !!(host && host.classList.contains('v3d-max')); },
    get movingRatio() { return movingRatio; },
    set movingRatio(v) { movingRatio = clampNumber(v, 0.1, 1, MOVING_RATIO); },
    get textureUrl() { return shownUrl; },
    get sun() { return { ...sun, position: sunSprite ? sunSprite.position.toArray() : null }; },
    get camera() {
      const o = camera.position.clone().sub(controls.target);
      const d = o.length();
      return { azimuth: Math.atan2(o.x, o.z) * 180 / Math.PI, elevation: Math.asin(o.y / d) * 180 / Math.PI, distance: d };
    },
    get settings() { return { ...settings, planetColor: [...settings.planetColor] }; },
  };
})();
