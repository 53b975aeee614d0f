// The pictures the model can be shown with: a checker, a UV grid with labelled cells, or the
// user's own picture. Drawn on a canvas; the texture repeats beyond [0, 1].
import * as THREE from 'three';

// The checker's two colours, far apart in hue so that a screenshot tells them apart under light.
export const checkerColours = ['#f2a23a', '#24417a'];

function canvasTexture(canvas) {
  const texture = new THREE.CanvasTexture(canvas);
  texture.wrapS = texture.wrapT = THREE.RepeatWrapping;
  texture.colorSpace = THREE.SRGBColorSpace;
  texture.anisotropy = 8;
  return texture;
}

export function checkerTexture(cells = 8, size = 512) {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = size;
  const g = canvas.getContext('2d');
  const step = size / cells;
  for (let i = 0; i < cells; ++i)
    for (let j = 0; j < cells; ++j) {
      g.fillStyle = checkerColours[(i + j) % 2];
      g.fillRect(i * step, j * step, step, step);
    }
  return canvasTexture(canvas);
}

export function uvGridTexture(cells = 8, size = 1024) {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = size;
  const g = canvas.getContext('2d');
  const step = size / cells;
  for (let i = 0; i < cells; ++i)
    for (let j = 0; j < cells; ++j) {
      // Row j from the bottom: t grows upwards, as the (s, t) layout shows it.
      const hue = (360 * (i + cells * j)) / (cells * cells);
      g.fillStyle = `hsl(${hue} 55% ${(i + j) % 2 ? 62 : 72}%)`;
      g.fillRect(i * step, size - (j + 1) * step, step, step);
      g.fillStyle = '#1b1b1b';
      g.font = `${Math.round(step / 4)}px sans-serif`;
      g.textAlign = 'center';
      g.textBaseline = 'middle';
      g.fillText(`${String.fromCharCode(65 + i)}${j + 1}`, (i + 0.5) * step, size - (j + 0.5) * step);
    }
  g.strokeStyle = '#222';
  g.lineWidth = 2;
  for (let i = 0; i <= cells; ++i) {
    g.beginPath(); g.moveTo(i * step, 0); g.lineTo(i * step, size); g.stroke();
    g.beginPath(); g.moveTo(0, i * step); g.lineTo(size, i * step); g.stroke();
  }
  return canvasTexture(canvas);
}

// The user's picture; rejects with a message when the file is not an image the browser decodes.
export async function pictureTexture(file) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch (error) {
    throw new Error(`${file.name}: not a picture the browser can decode`);
  }
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d').drawImage(bitmap, 0, 0);
  return canvasTexture(canvas);
}
