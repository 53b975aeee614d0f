// The benchmark page: once the page is ready, opens the mesh named by ?mesh= (default
// bench-mesh.ply, served beside the page), sets the settings given as further parameters
// (?type=planar&fit=off; per-face=1 ticks a check box), then re-maps and redraws it ?runs= times
// (default 60), alternating the texture's scale, then ?runs= / 4 times alternating the type (?types=,
// default planar,cubic), and publishes the times as window.benchResult, with the first change after
// opening on its own.
const params = new URLSearchParams(location.search);
const meshUrl = params.get('mesh') ?? 'bench-mesh.ply';
const runs = Number(params.get('runs') ?? 60);

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], min: sorted[0], max: sorted[sorted.length - 1] };
}

async function main() {
  while (!window.xelrmaPage) await new Promise((r) => setTimeout(r, 20));
  const response = await fetch(meshUrl);
  if (!response.ok) throw new Error(`${meshUrl}: ${response.status}`);
  const file = new File([await response.arrayBuffer()], meshUrl.split('/').pop());
  await window.xelrmaPage.openFile(file);
  if (window.xelrmaPage.message()) throw new Error(window.xelrmaPage.message());
  // The first change after opening (before the settings asked for), nothing warm yet but the
  // mapper made by the opening's own run.
  const first = await window.xelrmaPage.bench(1);
  const result = { antialias: first.antialias, first: { total: first.times[0], map: first.mapTimes[0], copy: first.copyTimes[0], frame: first.frameTimes[0] } };
  for (const [name, value] of params) {
    const control = document.querySelector(`[data-setting="${name}"]`);
    if (!control) continue;
    if (control.type === 'checkbox') control.checked = value === '1';
    else control.value = value;
    control.dispatchEvent(new Event(control.tagName === 'SELECT' || control.type === 'checkbox' ? 'change' : 'input'));
  }
  const meshes = window.xelrmaPage.meshCount();
  let vertices = 0, triangles = 0;
  for (let k = 0; k < meshes; ++k) {
    vertices += window.xelrmaPage.vertexCount(k);
    triangles += window.xelrmaPage.triangleCount(k);
  }
  for (const [view, seams] of [['texture', false], ['texture', true]]) {
    document.getElementById('show-seams').checked = seams;
    document.getElementById('colouring').value = view;
    await window.xelrmaPage.bench(5);  // warm-up: buffers sized, shaders compiled
    const { times, mapTimes, copyTimes, frameTimes } = await window.xelrmaPage.bench(runs);
    result[seams ? 'withSeams' : 'plain'] = { total: summary(times), map: summary(mapTimes), copy: summary(copyTimes), frame: summary(frameTimes) };
  }
  // A change of the type, seams hidden: the sides, slots and measuring run are found anew each time
  // (?types=a,b: the types alternated, default planar and cubic).
  document.getElementById('show-seams').checked = false;
  const types = (params.get('types') ?? 'planar,cubic').split(',');
  await window.xelrmaPage.bench(2, 'type', types);
  const typeRuns = Math.max(2, Math.round(runs / 4));
  const typeChange = await window.xelrmaPage.bench(typeRuns, 'type', types);
  result.type = { total: summary(typeChange.times), map: summary(typeChange.mapTimes), copy: summary(typeChange.copyTimes), frame: summary(typeChange.frameTimes) };
  window.benchResult = { meshes, vertices, triangles, runs, typeRuns, types, ...result };
}
main().catch((error) => { window.benchResult = { error: String(error?.message ?? error) }; });
