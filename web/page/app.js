// The previewer page: the model textured by the library's coordinates beside its (s, t) layout,
// a gizmo with handles, a control for every setting, and the equivalent xelmap command line.
// Every change maps again in the WebAssembly module; this script only moves arrays and draws.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { TransformControls } from 'three/examples/jsm/controls/TransformControls.js';
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js';

import { loadModule, makeScene, sampleScene, copyF32, copyU32, textureCoordsBase64, positionsBase64, mapVertices, resultArrays } from './module.js';
import { readFile, parseMeshFileOffThread, extensionOf } from './loaders.js';
import { filesOfInput, filesOfDrop, chooseModel, gltfResources } from './files.js';
import { checkerTexture, uvGridTexture, pictureTexture } from './textures.js';

const $ = (id) => document.getElementById(id);
const ui = {
  status: $('status'), message: $('message'), progress: $('progress'), command: $('command'),
  warnings: $('warnings'), colouring: $('colouring'), seams: $('show-seams'), pattern: $('pattern'),
};

function showMessage(text) {
  ui.message.textContent = text;
  ui.message.hidden = !text;
}
function showProgress(fraction, label) {
  ui.progress.hidden = fraction === null;
  if (fraction !== null) ui.progress.value = fraction;
  if (label !== undefined) ui.status.textContent = label;
}
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

// ---------------------------------------------------------------------------------------------
// The two views.
// Whether WebGL draws on the CPU (SwiftShader, llvmpipe: no graphics card, or a headless browser).
// There multisampling is paid per sample on every frame and then read back for the page: in
// Chromium's SwiftShader a 100 000-vertex model took about 0.45 s from an edit to the frame that
// shows it with 4x multisampling, 0.1 s without. A graphics card antialiases for little.
function softwareWebGL() {
  const gl = document.createElement('canvas').getContext('webgl2');
  const info = gl?.getExtension('WEBGL_debug_renderer_info');
  return !!info && /swiftshader|llvmpipe|softpipe|software/i.test(gl.getParameter(info.UNMASKED_RENDERER_WEBGL));
}
const antialias = !softwareWebGL();
function makeRenderer(container) {
  const renderer = new THREE.WebGLRenderer({ antialias, preserveDrawingBuffer: true });
  renderer.setPixelRatio(Math.min(window.devicePixelRatio, 2));
  container.appendChild(renderer.domElement);
  return renderer;
}

const renderer3d = makeRenderer($('view3d'));
const world = new THREE.Scene();
world.background = new THREE.Color('#dfe3ea');
const camera = new THREE.PerspectiveCamera(40, 1, 0.01, 1000);
camera.position.set(2.5, -3.5, 2.5);
camera.up.set(0, 0, 1);
const orbit = new OrbitControls(camera, renderer3d.domElement);
orbit.enableDamping = false;
world.add(new THREE.HemisphereLight('#ffffff', '#8a8f99', 2.2));
const sun = new THREE.DirectionalLight('#ffffff', 1.4);
sun.position.set(3, -2, 5);
world.add(sun);
const modelGroup = new THREE.Group();
world.add(modelGroup);

const gizmo = new THREE.Group();
{
  const cube = new THREE.LineSegments(new THREE.EdgesGeometry(new THREE.BoxGeometry(1, 1, 1)),
    new THREE.LineBasicMaterial({ color: '#7a2bd1', depthTest: false, transparent: true, opacity: 0.8 }));
  cube.renderOrder = 2;
  const axes = new THREE.AxesHelper(0.75);
  axes.material.depthTest = false;
  axes.renderOrder = 2;
  gizmo.add(cube, axes);
}
world.add(gizmo);
const handles = new TransformControls(camera, renderer3d.domElement);
handles.attach(gizmo);
world.add(handles);
handles.addEventListener('dragging-changed', (e) => { orbit.enabled = !e.value; });

const renderer2d = makeRenderer($('view2d'));
const layoutWorld = new THREE.Scene();
layoutWorld.background = new THREE.Color('#fbfbfd');
const layoutCamera = new THREE.OrthographicCamera(-0.1, 1.1, 1.1, -0.1, -1, 1);
const layoutGroup = new THREE.Group();
layoutWorld.add(layoutGroup);
{
  const square = new THREE.BufferGeometry().setFromPoints(
    [[0, 0], [1, 0], [1, 1], [0, 1], [0, 0]].map(([s, t]) => new THREE.Vector3(s, t, 0)));
  const outline = new THREE.Line(square, new THREE.LineBasicMaterial({ color: '#1d2330' }));
  outline.renderOrder = 3;
  layoutWorld.add(outline);
}

// The views' sizes in CSS pixels, read when they change: reading them on every edit would make the
// browser lay the page out again at once (the status line has just changed), about 0.4 ms an edit.
const viewSize = { model: { width: 1, height: 1 }, layout: { width: 1, height: 1 } };
function resize() {
  for (const [renderer, container, size] of [[renderer3d, $('view3d'), viewSize.model], [renderer2d, $('view2d'), viewSize.layout]]) {
    size.width = container.clientWidth;
    size.height = container.clientHeight;
    renderer.setSize(size.width, size.height, false);
  }
  camera.aspect = viewSize.model.width / Math.max(1, viewSize.model.height);
  camera.updateProjectionMatrix();
  frameLayout();
}

function render() {
  renderer3d.render(world, camera);
  renderer2d.render(layoutWorld, layoutCamera);
}
orbit.addEventListener('change', render);
handles.addEventListener('change', render);

// ---------------------------------------------------------------------------------------------
// The module, the scene and the settings.
const m = await loadModule();
const mapping = new m.Mapping();
let scene = null;           // the module's Scene of the mesh shown
let sceneWorlds = [];       // per mesh its world matrix (row-major), for the display
let inputName = '';         // '' for the sample torus
let texture = checkerTexture();
const textures = { checker: texture, 'uv-grid': null, picture: null };

const texturedMaterial = new THREE.MeshStandardMaterial({ map: texture, roughness: 0.85, metalness: 0, side: THREE.DoubleSide });
const distortionMaterial = new THREE.MeshBasicMaterial({ vertexColors: true, side: THREE.DoubleSide });
const layoutMaterial = new THREE.LineBasicMaterial({ color: '#6b7790', transparent: true, opacity: 0.55 });
const seamMaterial = new THREE.LineBasicMaterial({ color: '#e0115f', depthTest: true });
const layoutSeamMaterial = new THREE.LineBasicMaterial({ color: '#e0115f' });

let displays = [];  // per mesh: { mesh, corners, seams } in the model view

// The layout draws every mesh's lines and seams from one array each, in one draw call each: a
// scene of many meshes costs no more to draw and upload than one mesh of as many triangles. Mesh
// k's (s, t) pairs are a part of the layout's array, which is the very array its model view draws
// its texture with, so a change copies and uploads each pair once for each view.
const layout = {
  lines: new THREE.LineSegments(new THREE.BufferGeometry(), layoutMaterial),
  seams: new THREE.LineSegments(new THREE.BufferGeometry(), layoutSeamMaterial),
  pairs: new Float32Array(0),  // every mesh's (s, t) pairs, mesh after mesh
  firsts: [],                  // per mesh its first pair in `pairs`
};
layout.seams.renderOrder = 2;
for (const o of [layout.lines, layout.seams]) {
  o.frustumCulled = false;
  // The layout's lines are points (s, t): three.js would measure their bounds in 3D to sort them,
  // read a z that is not there and report the radius as not a number. They need no sorting.
  o.geometry.boundingSphere = new THREE.Sphere(new THREE.Vector3(), Infinity);
  layoutGroup.add(o);
}

// Likewise the model view draws the meshes drawn by their vertices as one mesh in world space
// (the module places them), whose texture coordinates are the layout's array itself. A mesh drawn
// by its corners (per face) keeps a mesh of its own, placed by its world matrix.
const merged = new THREE.Mesh(new THREE.BufferGeometry(), texturedMaterial);
merged.frustumCulled = false;
modelGroup.add(merged);

function clearDisplays() {
  for (const d of displays)
    for (const o of [d.mesh, d.corners, d.seams]) { modelGroup.remove(o); o.geometry.dispose(); }
  displays = [];
  merged.geometry.dispose();
  merged.geometry = new THREE.BufferGeometry();
  merged.userData.firsts = null;
  for (const o of [layout.lines, layout.seams]) {
    for (const name of Object.keys(o.geometry.attributes)) o.geometry.deleteAttribute(name);
    o.geometry.setIndex(null);
  }
  layout.firsts = [];
}

function makeDisplay(k) {
  const matrix = new THREE.Matrix4();
  const w = sceneWorlds[k];
  if (w) matrix.set(...w);
  const place = (object) => {
    object.matrixAutoUpdate = false;
    object.matrix.copy(matrix);
    object.frustumCulled = false;
    return object;
  };
  const d = {
    matrix,
    mesh: place(new THREE.Mesh(new THREE.BufferGeometry(), texturedMaterial)),
    corners: place(new THREE.Mesh(new THREE.BufferGeometry(), distortionMaterial)),
    seams: place(new THREE.LineSegments(new THREE.BufferGeometry(), seamMaterial)),
  };
  d.seams.renderOrder = 1;
  modelGroup.add(d.mesh, d.corners, d.seams);
  return d;
}

// Puts a module array into a geometry attribute, reusing its array when the size is unchanged.
function setAttribute(geometry, name, array, itemSize) {
  const old = geometry.getAttribute(name);
  if (old && old.array === array) { old.needsUpdate = true; return; }
  if (old && old.array.length === array.length) { old.array.set(array); old.needsUpdate = true; return; }
  geometry.setAttribute(name, new THREE.BufferAttribute(array, itemSize));
}
function setIndex(geometry, array) {
  const old = geometry.index;
  if (old && old.array.length === array.length) { old.array.set(array); old.needsUpdate = true; return; }
  geometry.setIndex(new THREE.BufferAttribute(array, 1));
}

// Copies the last mapping result into the views: the texture coordinates always, the vertices and
// triangles when they changed, the seams and distortion colours when they are shown.
function refreshDisplay() {
  const count = mapping.meshCount();
  if (displays.length !== count) {
    clearDisplays();
    for (let k = 0; k < count; ++k) displays.push(makeDisplay(k));
  }
  const colouring = ui.colouring.value;
  // A mesh mapped per face is drawn by its corners (see drawnByCorners): its vertices change with
  // the texture, its corners do not. Where any mesh's drawing changed, the layout's lines are found
  // again.
  const firsts = [];
  let pairCount = 0, anyFresh = false;
  for (let k = 0; k < count; ++k) {
    const d = displays[k];
    const byCorners = mapping.drawnByCorners(k);
    d.fresh = byCorners !== d.byCorners || d.drawn === undefined ||
      !(byCorners ? mapping.sameCorners(k) : mapping.sameTopology(k));
    d.drawn = true;
    d.byCorners = byCorners;
    d.pairs = byCorners ? 3 * mapping.triangleCount(k) : mapping.vertexCount(k);
    firsts.push(pairCount);
    pairCount += d.pairs;
    anyFresh ||= d.fresh;
  }
  // Relaid: the layout's array is made anew (its size changed) or its parts moved; each mesh's
  // texture then draws from its new part.
  const relaid = layout.pairs.length !== 2 * pairCount || firsts.some((f, k) => f !== layout.firsts[k]);
  if (layout.pairs.length !== 2 * pairCount) layout.pairs = new Float32Array(2 * pairCount);
  layout.firsts = firsts;
  const lines = layout.lines.geometry;
  if (lines.getAttribute('position')?.array !== layout.pairs) lines.setAttribute('position', new THREE.BufferAttribute(layout.pairs, 2));
  else lines.getAttribute('position').needsUpdate = true;
  if (relaid || anyFresh) {
    let edgeCount = 0;
    for (let k = 0; k < count; ++k) edgeCount += 6 * mapping.triangleCount(k);
    const edges = new Uint32Array(edgeCount);
    let at = 0;
    for (let k = 0; k < count; ++k) {
      const six = 6 * mapping.triangleCount(k);
      const from = displays[k].byCorners ? mapping.cornerEdgesAt(k, firsts[k]) : mapping.layoutEdgesAt(k, firsts[k]);
      copyU32(m, from, six, edges.subarray(at, at + six));
      at += six;
    }
    setIndex(lines, edges);
  }
  // The merged model: its vertices and triangles found again where any mesh's changed, its
  // texture coordinates the layout's array (the meshes drawn by corners draw nothing from it).
  const g0 = merged.geometry;
  if (relaid || anyFresh) {
    let triangleCount = 0;
    for (let k = 0; k < count; ++k) if (!displays[k].byCorners) triangleCount += mapping.triangleCount(k);
    const positions = g0.getAttribute('position')?.array.length === 3 * pairCount ? g0.getAttribute('position').array : new Float32Array(3 * pairCount);
    const normals = g0.getAttribute('normal')?.array.length === 3 * pairCount ? g0.getAttribute('normal').array : new Float32Array(3 * pairCount);
    const triangles = g0.index?.array.length === 3 * triangleCount ? g0.index.array : new Uint32Array(3 * triangleCount);
    let at = 0;
    for (let k = 0; k < count; ++k) {
      if (displays[k].byCorners) continue;
      const n = mapping.vertexCount(k), t = mapping.triangleCount(k), f = firsts[k];
      copyF32(m, mapping.worldPositionsAt(k), 3 * n, positions.subarray(3 * f, 3 * (f + n)));
      copyF32(m, mapping.worldNormalsAt(k), 3 * n, normals.subarray(3 * f, 3 * (f + n)));
      copyU32(m, mapping.trianglesFromAt(k, f), 3 * t, triangles.subarray(at, at + 3 * t));
      at += 3 * t;
    }
    setAttribute(g0, 'position', positions, 3);
    setAttribute(g0, 'normal', normals, 3);
    setIndex(g0, triangles);
    g0.boundingBox = null;
    merged.userData.firsts = firsts;
  }
  if (g0.getAttribute('uv')?.array !== layout.pairs) g0.setAttribute('uv', new THREE.BufferAttribute(layout.pairs, 2));
  else g0.getAttribute('uv').needsUpdate = true;
  merged.visible = colouring === 'texture' && g0.index !== null && g0.index.count > 0;
  let seamTotal = 0;
  for (let k = 0; k < count; ++k) {
    const d = displays[k];
    const t = mapping.triangleCount(k);
    const g = d.mesh.geometry;
    const uv = layout.pairs.subarray(2 * firsts[k], 2 * (firsts[k] + d.pairs));
    copyF32(m, d.byCorners ? mapping.cornerTextureCoordsAt(k) : mapping.textureCoordsAt(k), uv.length, uv);
    if (d.byCorners) {
      if (relaid || d.fresh) g.setAttribute('uv', new THREE.BufferAttribute(uv, 2));
      else g.getAttribute('uv').needsUpdate = true;
    }
    if (d.fresh && d.byCorners) {
      setAttribute(g, 'position', copyF32(m, mapping.cornerPositionsAt(k), 9 * t), 3);
      setAttribute(g, 'normal', copyF32(m, mapping.cornerNormalsAt(k), 9 * t), 3);
      g.setIndex(null);
    } else if (d.fresh) {
      for (const name of Object.keys(g.attributes)) g.deleteAttribute(name);
    }
    d.mesh.visible = colouring === 'texture' && d.byCorners;
    d.corners.visible = colouring !== 'texture';
    // A mesh without seams draws no seam lines (with many meshes, many draw calls saved). Its
    // layout seams are kept apart until all are counted (the module finds one mesh's at a time).
    d.seamCount = ui.seams.checked ? mapping.seamCount(k) : 0;
    d.seams.visible = d.seamCount > 0;
    if (d.seamCount > 0) {
      setAttribute(d.seams.geometry, 'position', copyF32(m, mapping.seamPositionsAt(k), 6 * d.seamCount), 3);
      d.layoutSeams = copyF32(m, mapping.seamLayoutAt(k), 8 * d.seamCount, d.layoutSeams);
    }
    seamTotal += d.seamCount;
  }
  // The layout's seams, every mesh's in one array.
  layout.seams.visible = seamTotal > 0;
  if (seamTotal > 0) {
    const old = layout.seams.geometry.getAttribute('position');
    const all = old && old.array.length === 8 * seamTotal ? old.array : new Float32Array(8 * seamTotal);
    let at = 0;
    for (const d of displays) {
      if (d.seamCount > 0) all.set(d.layoutSeams, at);
      at += 8 * d.seamCount;
    }
    setAttribute(layout.seams.geometry, 'position', all, 2);
  }
  if (colouring !== 'texture') {
    const colours = copyF32(m, mapping.distortionColoursAt(colouring), 9 * displays.reduce((a, _, k) => a + mapping.triangleCount(k), 0));
    let first = 0;
    for (let k = 0; k < count; ++k) {
      const t = mapping.triangleCount(k);
      const g = displays[k].corners.geometry;
      setAttribute(g, 'position', copyF32(m, mapping.cornerPositionsAt(k), 9 * t), 3);
      setAttribute(g, 'color', colours.subarray(9 * first, 9 * (first + t)).slice(), 3);
      first += t;
    }
  }
  if (!handles.dragging) placeGizmo();
  frameLayout();
  updateOutputs();
}

// The gizmo drawn where the placement that the operator was called with puts the unit cube of
// the mapping frame (the texture's [0, 1] tile for the planar projection).
function placeGizmo() {
  const p = mapping.placement();
  const matrix = new THREE.Matrix4().set(...p, 0, 0, 0, 1);
  matrix.decompose(gizmo.position, gizmo.quaternion, gizmo.scale);
  gizmo.updateMatrix();
}

// The layout's grid: faint lines at every tick of a step that gives about five along the view's
// shorter side, and the ticks' values along its bottom (s) and left (t) edges.
const gridMaterial = new THREE.LineBasicMaterial({ color: '#e1e4ec' });
const grid = new THREE.LineSegments(new THREE.BufferGeometry(), gridMaterial);
grid.renderOrder = -1;
grid.frustumCulled = false;
grid.geometry.boundingSphere = new THREE.Sphere(new THREE.Vector3(), Infinity);
layoutWorld.add(grid);
let ticksFor = '';
function layoutTicks() {
  const { left, right, top, bottom } = layoutCamera;
  const c = viewSize.layout;
  // (To six digits: a fitted range's rounding noise moves the frame by far less than a pixel.)
  const key = [left, right, top, bottom].map((x) => x.toPrecision(6)).concat([c.width, c.height]).join(' ');
  if (key === ticksFor) return;
  ticksFor = key;
  // The step: 1, 2, 2.5 or 5 times a power of ten, the smallest at least a fifth of the shorter span.
  const wanted = Math.min(right - left, top - bottom) / 5;
  const power = Math.floor(Math.log10(wanted));
  const factor = [1, 2, 2.5, 5, 10].find((f) => f * 10 ** power >= wanted * (1 - 1e-9));
  const step = factor * 10 ** power;
  const decimals = Math.max(0, -power + (factor === 2.5 ? 1 : factor === 10 ? -1 : 0));
  const text = (i) => String(Number((i * step).toFixed(decimals)));  // 0.25, 0.5, 0.75, 1
  const lines = [], labels = [];
  for (let i = Math.ceil(left / step); i * step <= right; ++i) {
    lines.push(i * step, bottom, 0, i * step, top, 0);
    const x = ((i * step - left) / (right - left)) * c.width;
    if (x > 14 && x < c.width - 14) labels.push(['s', text(i), 'left', x]);
  }
  for (let i = Math.ceil(bottom / step); i * step <= top; ++i) {
    lines.push(left, i * step, 0, right, i * step, 0);
    const y = ((top - i * step) / (top - bottom)) * c.height;
    if (y > 22 && y < c.height - 16) labels.push(['t', text(i), 'top', y]);
  }
  grid.geometry.setAttribute('position', new THREE.Float32BufferAttribute(lines, 3));
  $('ticks').replaceChildren(...labels.map(([axis, value, side, at]) => {
    const span = document.createElement('span');
    span.dataset.axis = axis;
    span.textContent = value;
    span.style[side] = `${at}px`;
    return span;
  }));
}

// The distortion view's legend: the colour scale as the module paints it (its colours are linear,
// shown as the renderer shows them), its marks and the colour of a triangle without a measure.
const legendTitles = { area: '(s, t) area ÷ 3D area, against the median', angle: 'angle distortion (larger ÷ smaller stretch)' };
function showLegend() {
  const mode = ui.colouring.value, legend = $('legend');
  legend.hidden = mode === 'texture';
  if (legend.hidden || legend.dataset.mode === mode) return;
  legend.dataset.mode = mode;
  const scale = m.distortionLegend(mode, 17);
  const css = (rgb) => `#${new THREE.Color().setRGB(rgb[0], rgb[1], rgb[2], THREE.LinearSRGBColorSpace).getHexString()}`;
  const count = scale.colours.length / 3;
  const stops = Array.from({ length: count }, (_, k) => `${css(scale.colours.slice(3 * k, 3 * k + 3))} ${((100 * k) / (count - 1)).toFixed(2)}%`);
  const element = (tag, className, text) => Object.assign(document.createElement(tag), { className, textContent: text ?? '' });
  const bar = element('div', 'bar');
  bar.style.background = `linear-gradient(to right, ${stops.join(', ')})`;
  const marks = element('div', 'marks');
  for (const mark of scale.marks) {
    const span = element('span', '', mark.label);
    span.style.left = `${100 * mark.position}%`;
    marks.append(span);
  }
  const none = element('span', 'none');
  none.style.background = css(scale.noMeasure);
  const noneLine = element('div', 'no-measure');
  noneLine.append(none, 'no measure (a triangle of no area)');
  legend.replaceChildren(element('div', 'title', legendTitles[mode]), bar, marks, noneLine);
}

function frameLayout() {
  let s0 = Math.min(0, mapping.rangeS0()), s1 = Math.max(1, mapping.rangeS1());
  let t0 = Math.min(0, mapping.rangeT0()), t1 = Math.max(1, mapping.rangeT1());
  // The planar type's use-normal markers (65535) would shrink the layout to a dot: keep to the tile.
  if (!(s1 - s0 < 1000 && t1 - t0 < 1000)) { s0 = t0 = 0; s1 = t1 = 1; }
  const aspect = viewSize.layout.width / Math.max(1, viewSize.layout.height);
  const cs = (s0 + s1) / 2, ct = (t0 + t1) / 2;
  let hw = ((s1 - s0) / 2) * 1.08, hh = ((t1 - t0) / 2) * 1.08;
  if (hw / hh < aspect) hw = hh * aspect; else hh = hw / aspect;
  Object.assign(layoutCamera, { left: cs - hw, right: cs + hw, top: ct + hh, bottom: ct - hh });
  layoutCamera.updateProjectionMatrix();
  layoutTicks();
}

// The bounding box, in world space, of what the model view draws.
function modelBox() {
  const box = new THREE.Box3();
  for (const [geometry, matrix] of [[merged.geometry, null], ...displays.map((d) => [d.mesh.geometry, d.matrix])]) {
    if (!geometry.getAttribute('position')) continue;
    if (!geometry.boundingBox) geometry.computeBoundingBox();
    box.union(matrix ? geometry.boundingBox.clone().applyMatrix4(matrix) : geometry.boundingBox);
  }
  return box;
}

// Places the camera, along its present direction, so that the models' bounding box fills the view
// on both its height and its width (a portrait view is narrower than it is high).
function frameModel() {
  const box = modelBox();
  if (box.isEmpty()) return;
  const center = box.getCenter(new THREE.Vector3());
  const r = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 1e-6);
  const back = camera.position.clone().sub(orbit.target).normalize();
  camera.position.copy(center).add(back);
  camera.lookAt(center);
  camera.updateMatrixWorld();
  const right = new THREE.Vector3().setFromMatrixColumn(camera.matrixWorld, 0);
  const up = new THREE.Vector3().setFromMatrixColumn(camera.matrixWorld, 1);
  // A corner at offsets (x, y) across the view and z towards the camera from the centre lies within
  // the view at the distance d when |x| <= tan(half width) (d - z), and so for y.
  const margin = 1.08;
  const tanV = Math.tan((camera.fov * Math.PI) / 360) / margin, tanH = tanV * camera.aspect;
  let distance = 0;
  for (let k = 0; k < 8; ++k) {
    const q = new THREE.Vector3(k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y, k & 4 ? box.max.z : box.min.z).sub(center);
    const z = q.dot(back);
    distance = Math.max(distance, Math.abs(q.dot(right)) / tanH + z, Math.abs(q.dot(up)) / tanV + z);
  }
  orbit.target.copy(center);
  camera.position.copy(center).addScaledVector(back, distance);
  camera.near = Math.max(distance - r, r / 100) / 2;
  camera.far = (distance + r) * 10;
  camera.updateProjectionMatrix();
  orbit.update();
}

// The command's output: the input's format where xelmap writes it (OBJ, PLY, glTF, GLB), else GLB
// (xelmap writes no STL: it has no texture coordinates).
function outputName() {
  if (!inputName) return 'sample-mapped.glb';
  const dot = inputName.lastIndexOf('.');
  const ext = extensionOf(inputName);
  return `${dot < 0 ? inputName : inputName.slice(0, dot)}-mapped.${['obj', 'ply', 'gltf', 'glb'].includes(ext) ? ext : 'glb'}`;
}

function updateOutputs() {
  ui.command.value = mapping.commandLine(inputName, outputName());
  ui.warnings.textContent = mapping.warnings();
  let vertices = 0, triangles = 0;
  for (let k = 0; k < mapping.meshCount(); ++k) { vertices += mapping.vertexCount(k); triangles += mapping.triangleCount(k); }
  if (ui.progress.hidden) ui.status.textContent = `${inputName || 'sample torus'}: ${vertices} vertices, ${triangles} triangles`;
}

// Maps the shown scene again and redraws; a failure keeps the previous result on screen.
function remap() {
  const error = mapping.run(scene);
  if (error) { showMessage(error); return false; }
  showMessage('');
  refreshDisplay();
  render();
  return true;
}

// The mesh library's settings table, which the controls below are built from.
const settingsTable = JSON.parse(m.settingsTable());
// The settings that the Fit and the handles change: the placement a fit measures (the module's Fit
// sets these), as the table marks them.
const heldSettings = settingsTable.filter((setting) => setting.placement).map((setting) => setting.name);
// The controls, read back from the module's settings (after a Fit or a drag changed some).
function syncControls() {
  for (const control of settingControls) {
    const value = mapping.get(control.dataset.setting);
    if (control.type === 'checkbox') control.checked = value === 'true';
    else if (control.value !== value && !control.classList.contains('invalid')) control.value = value;
  }
}

// What the placement's settings were before a Fit or a drag held them, while they are held: a new
// model gets these back (and is fitted as they say), not the placement held on the model before.
let beforeHold = null;
function hold() {
  if (!beforeHold) beforeHold = heldSettings.map((name) => [name, mapping.get(name)]);
}
function releaseHold() {
  if (!beforeHold) return;
  for (const [name, value] of beforeHold) mapping.set(name, value);
  beforeHold = null;
  syncControls();
}

function controlValue(control) {
  return control.type === 'checkbox' ? (control.checked ? '1' : '0') : control.value;
}

// One control per mapping setting of the mesh library's table, in the table's order, in the
// table's section (the type's and the mesh settings in the first): its kind picks the control, its
// default (or the page's own) the first value, its help the tooltip. Only a few shorter labels are
// the page's own.
const labelOf = {
  'fix-seams': 'seam fix', rotation: 'rotation (°)', translate: 'move x y z', 'rotate-gizmo': 'turn x y z (°)',
  'gizmo-scale': 'scale', 'adaptive-coeff': 'adaptive coefficient',
};
function makeControl(setting) {
  const initial = setting.frontEndDefaults.page ?? setting.default;
  let control;
  if (setting.kind === 'choice' || setting.kind === 'switch') {
    control = document.createElement('select');
    for (const word of setting.choices) control.add(new Option(word, word, word === initial, word === initial));
  } else if (setting.kind === 'flag') {
    control = document.createElement('input');
    control.type = 'checkbox';
    control.checked = initial === 'true';
  } else if (setting.kind === 'matrix') {
    control = document.createElement('textarea');
    control.rows = 3;
    control.spellcheck = false;
    control.value = initial;
  } else {
    control = document.createElement('input');
    control.type = 'text';
    if (setting.kind === 'number' || setting.kind === 'integer') control.inputMode = 'decimal';
    control.value = initial;
  }
  control.id = setting.name;
  control.dataset.setting = setting.name;
  control.title = setting.help;
  const label = document.createElement('label');
  label.title = setting.help;
  const text = document.createTextNode(labelOf[setting.name] ?? setting.name.replaceAll('-', ' '));
  if (setting.kind === 'flag') label.append(control, ' ', text);
  else label.append(text, ' ', control);
  document.querySelector(`[data-settings="${setting.section || 'mapping'}"]`).append(label);
}
for (const setting of settingsTable) if (!setting.notOfferedBy.includes('page')) makeControl(setting);
const settingControls = [...document.querySelectorAll('[data-setting]')];
for (const control of settingControls) {
  control.addEventListener(control.tagName === 'SELECT' || control.type === 'checkbox' ? 'change' : 'input', () => {
    const error = mapping.set(control.dataset.setting, controlValue(control));
    control.classList.toggle('invalid', !!error);
    if (error) { showMessage(error); return; }
    // A fit chosen by hand ends the hold: the placement follows it from here.
    if (control.dataset.setting === 'fit') beforeHold = null;
    remap();
  });
}
function applyAllControls() {
  for (const control of settingControls) {
    const error = mapping.set(control.dataset.setting, controlValue(control));
    if (error) showMessage(error);
  }
}

$('fit-now').addEventListener('click', () => {
  const before = heldSettings.map((name) => [name, mapping.get(name)]);
  const error = mapping.fit(scene);
  if (error) { showMessage(error); return; }
  if (!beforeHold && mapping.get('fit') === 'off') beforeHold = before;
  showMessage('');
  syncControls();
  refreshDisplay();
  render();
});

handles.addEventListener('objectChange', () => {
  gizmo.updateMatrix();
  const e = gizmo.matrix.elements;
  hold();
  const error = mapping.setPlacement(scene, [e[0], e[4], e[8], e[12], e[1], e[5], e[9], e[13], e[2], e[6], e[10], e[14]]);
  if (error) { showMessage(error); return; }
  showMessage('');
  syncControls();
  refreshDisplay();
});
for (const radio of document.querySelectorAll('input[name="gizmo-mode"]'))
  radio.addEventListener('change', () => handles.setMode(radio.value));

ui.colouring.addEventListener('change', () => { showLegend(); refreshDisplay(); render(); });
ui.seams.addEventListener('change', () => { refreshDisplay(); render(); });

async function useTexture(name) {
  if (name === 'uv-grid' && !textures['uv-grid']) textures['uv-grid'] = uvGridTexture();
  if (name === 'picture' && !textures.picture) { $('picture-file').click(); return; }
  texture = textures[name];
  texturedMaterial.map = texture;
  texturedMaterial.needsUpdate = true;
  render();
}
ui.pattern.addEventListener('change', () => useTexture(ui.pattern.value));
$('picture-file').addEventListener('change', async (e) => {
  const file = e.target.files[0];
  if (!file) return;
  try {
    textures.picture = await pictureTexture(file);
    ui.pattern.value = 'picture';
    showMessage('');
    useTexture('picture');
  } catch (error) {
    showMessage(error.message);
  }
});

// ---------------------------------------------------------------------------------------------
// Files in: read with progress, parsed, copied into a new module scene and mapped; any failure
// leaves the previous mesh and its result in place.
let loading = false;
// Opens the one model among `files` ([{ path, file }]: what was opened or dropped together), a glTF
// model with the buffers and pictures it names found among them.
async function openFiles(files) {
  if (loading) return;
  loading = true;
  showMessage('');
  let resources = null, note = '';
  try {
    const { path, file } = chooseModel(files);
    showProgress(0, `reading ${file.name}…`);
    const buffer = await readFile(file, (f) => showProgress(f * 0.5));
    const ext = extensionOf(file.name);
    if (ext === 'gltf' || ext === 'glb') {
      resources = gltfResources({ path, file }, buffer, files);
      if (resources.missingPictures.length > 0)
        note = `${file.name}: its pictures ${resources.missingPictures.map((uri) => `'${uri}'`).join(', ')} are not among the files opened (shown without them)`;
    }
    showProgress(0.5, `parsing ${file.name}…`);
    await nextFrame();
    const meshes = await parseMeshFileOffThread(file.name, buffer, resources?.urls);
    showProgress(0.8, `mapping ${file.name}…`);
    await nextFrame();
    const next = makeScene(m, meshes, ext);
    const held = beforeHold && { before: beforeHold, now: heldSettings.map((name) => [name, mapping.get(name)]) };
    releaseHold();
    const error = mapping.run(next);
    if (error) {
      next.delete();
      // The previous model keeps its held placement.
      if (held) {
        for (const [name, value] of held.now) mapping.set(name, value);
        beforeHold = held.before;
        syncControls();
      }
      // The library names the mesh; a file's only mesh carries the file's name already.
      throw new Error(error.includes(`'${file.name}'`) ? error : `${file.name}: ${error}`);
    }
    scene?.delete();
    scene = next;
    sceneWorlds = meshes.map((mesh) => mesh.world);
    inputName = file.name;
    clearDisplays();
    refreshDisplay();
    frameModel();
    showMessage(note);
  } catch (error) {
    showMessage(error.message ?? String(error));
  } finally {
    resources?.release();
    loading = false;
    showProgress(null);
    updateOutputs();
    render();
  }
}
const openMeshFile = (file) => openFiles([{ path: file.name, file }]);

$('mesh-file').addEventListener('change', (e) => {
  const files = filesOfInput(e.target);
  e.target.value = '';
  if (files.length > 0) openFiles(files);
});
const views = $('views');
views.addEventListener('dragover', (e) => { e.preventDefault(); views.classList.add('dragging'); });
views.addEventListener('dragleave', () => views.classList.remove('dragging'));
views.addEventListener('drop', async (e) => {
  e.preventDefault();
  views.classList.remove('dragging');
  const files = await filesOfDrop(e.dataTransfer);
  if (files.length > 0) openFiles(files);
});

// ---------------------------------------------------------------------------------------------
// Files out: the mapped meshes as GLB (texture coordinates in glTF's convention, t down the
// picture, so that the picture is stored as drawn), and the command line.
async function exportGlb() {
  const out = new THREE.Scene();
  const picture = texture.clone();
  picture.flipY = false;
  const material = new THREE.MeshStandardMaterial({ map: picture, roughness: 0.85, metalness: 0 });
  for (let k = 0; k < mapping.meshCount(); ++k) {
    const n = mapping.vertexCount(k), t = mapping.triangleCount(k);
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.BufferAttribute(copyF32(m, mapping.positionsAt(k), 3 * n), 3));
    g.setAttribute('normal', new THREE.BufferAttribute(copyF32(m, mapping.normalsAt(k), 3 * n), 3));
    g.setAttribute('uv', new THREE.BufferAttribute(copyF32(m, mapping.gltfTextureCoordsAt(k), 2 * n), 2));
    g.setIndex(new THREE.BufferAttribute(copyU32(m, mapping.trianglesAt(k), 3 * t), 1));
    const mesh = new THREE.Mesh(g, material);
    mesh.name = scene.name(k);
    mesh.matrixAutoUpdate = false;
    mesh.matrix.copy(displays[k].matrix);
    out.add(mesh);
  }
  return new GLTFExporter().parseAsync(out, { binary: true });
}

$('export-glb').addEventListener('click', async () => {
  try {
    const glb = await exportGlb();
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([glb], { type: 'model/gltf-binary' }));
    link.download = outputName().replace(/\.[^.]*$/, '.glb');
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  } catch (error) {
    showMessage(`export: ${error.message ?? error}`);
  }
});
$('copy-command').addEventListener('click', async () => {
  ui.command.select();
  try { await navigator.clipboard.writeText(ui.command.value); } catch { document.execCommand('copy'); }
});

// ---------------------------------------------------------------------------------------------
// Start on the sample torus.
resize();
new ResizeObserver(() => { resize(); render(); }).observe($('views'));
showLegend();
applyAllControls();
scene = sampleScene(m);
sceneWorlds = [null];
if (remap()) frameModel();
render();

function base64(buffer) {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// What the tests and the benchmark read from the page; also the module and the operator's vertex
// call on typed arrays, for a developer's console.
window.xelrmaPage = {
  module: m,
  mapping,
  mapVertices: (operator, positions, normals, uvs) => mapVertices(m, operator, positions, normals, uvs),
  meshCount: () => mapping.meshCount(),
  vertexCount: (k) => mapping.vertexCount(k),
  triangleCount: (k) => mapping.triangleCount(k),
  textureCoords: (k) => textureCoordsBase64(m, mapping, k),
  positions: (k) => positionsBase64(m, mapping, k),
  // Where, in CSS pixels of the page, the move handle's x arrow sits (for a test's mouse drag): the
  // handles keep a constant size on screen, scaled as TransformControls scales them.
  xHandlePoint() {
    const factor = (gizmo.position.distanceTo(camera.position) * Math.min((1.9 * Math.tan((Math.PI * camera.fov) / 360)) / camera.zoom, 7)) / 4;
    const rect = renderer3d.domElement.getBoundingClientRect();
    const at = (d) => {
      const p = gizmo.position.clone().add(new THREE.Vector3(d * factor * handles.size, 0, 0)).project(camera);
      return [rect.left + ((p.x + 1) / 2) * rect.width, rect.top + ((1 - p.y) / 2) * rect.height];
    };
    return { grip: at(0.3), further: at(0.6) };
  },
  // The arrays the model view draws mesh k with, and those of the result, as raw bytes (base64).
  // A mesh drawn by its vertices is read back from the merged mesh: its part, its triangles'
  // vertex numbers less its first vertex's.
  drawn(k) {
    const bytes = (a) => base64(a.buffer.slice(a.byteOffset, a.byteOffset + a.byteLength));
    const d = displays[k];
    if (d.byCorners) {
      const g = d.mesh.geometry;
      return { index: null, position: bytes(g.getAttribute('position').array), normal: bytes(g.getAttribute('normal').array), uv: bytes(g.getAttribute('uv').array) };
    }
    const g = merged.geometry, f = merged.userData.firsts[k], n = mapping.vertexCount(k);
    let at = 0;
    for (let j = 0; j < k; ++j) if (!displays[j].byCorners) at += 3 * mapping.triangleCount(j);
    const index = g.index.array.slice(at, at + 3 * mapping.triangleCount(k)).map((v) => v - f);
    return {
      index: bytes(index),
      position: bytes(g.getAttribute('position').array.subarray(3 * f, 3 * (f + n))),
      normal: bytes(g.getAttribute('normal').array.subarray(3 * f, 3 * (f + n))),
      uv: bytes(g.getAttribute('uv').array.subarray(2 * f, 2 * (f + n))),
    };
  },
  // The layout's array of (s, t) pairs and its lines' vertex numbers, as raw bytes (base64).
  layoutDrawn() {
    const g = layout.lines.geometry;
    const bytes = (a) => base64(a.buffer.slice(a.byteOffset, a.byteOffset + a.byteLength));
    return { pairs: bytes(g.getAttribute('position').array), index: bytes(g.index.array) };
  },
  result(k) {
    const r = resultArrays(m, mapping, k);
    return Object.fromEntries(Object.entries(r).map(([name, a]) => [name, base64(a.buffer)]));
  },
  // How far the models' bounding box reaches across the model view, in its normalised coordinates
  // (1: the edge): the largest |x| and |y| of its corners.
  framing() {
    const box = modelBox();
    let x = 0, y = 0;
    for (let k = 0; k < 8; ++k) {
      const p = new THREE.Vector3(k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y, k & 4 ? box.max.z : box.min.z).project(camera);
      x = Math.max(x, Math.abs(p.x));
      y = Math.max(y, Math.abs(p.y));
    }
    return { x, y };
  },
  layoutView: () => {
    const c = $('view2d');
    return { left: layoutCamera.left, right: layoutCamera.right, top: layoutCamera.top, bottom: layoutCamera.bottom, width: c.clientWidth, height: c.clientHeight };
  },
  seamCount: (k) => (ui.seams.checked ? mapping.seamCount(k) : 0),
  describe: () => mapping.describe(),
  message: () => (ui.message.hidden ? '' : ui.message.textContent),
  status: () => ui.status.textContent,
  loading: () => loading,
  command: () => ui.command.value,
  settingsTable: () => m.settingsTable(),
  exportGlb: async () => base64(await exportGlb()),
  openFile: (file) => openMeshFile(file),
  openFiles: (files) => openFiles(files.map((file) => ({ path: file.name, file }))),
  // Re-maps and redraws `iterations` times, one change per animation frame as a user's edits come,
  // setting `setting` to each of `values` in turn (by default scale-s between 1 and 1.25), and
  // returns the times in ms: the whole change (until the GPU is done), the module call, the copies
  // into the views (seams and colours included), and until the next animation frame (the change
  // shown); and whether the views are antialiased.
  async bench(iterations, setting = 'scale-s', values = ['1', '1.25']) {
    const gl = renderer3d.getContext(), gl2 = renderer2d.getContext();
    const control = $(setting);
    const times = [], mapTimes = [], copyTimes = [], frameTimes = [];
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    for (let i = 0; i < iterations; ++i) {
      await frame();
      control.value = values[i % values.length];
      const start = performance.now();
      mapping.set(setting, control.value);
      mapping.run(scene);
      const mapped = performance.now();
      refreshDisplay();
      const copied = performance.now();
      render();
      gl.finish(); gl2.finish();
      const end = performance.now();
      times.push(end - start);
      mapTimes.push(mapped - start);
      copyTimes.push(copied - mapped);
      // Until the browser has shown the frame: the next animation frame comes after it.
      await frame();
      frameTimes.push(performance.now() - start);
    }
    return { times, mapTimes, copyTimes, frameTimes, antialias };
  },
};
document.body.dataset.ready = '1';
