import { launch, sleep } from './harness.mjs';
const app = await launch('probe');
try {
  await app.core('create_midi_connection', { name: 'Keys' });
  const t = await app.core('create_audio_track', { name: 'Kick' });
  await app.page(() => Tracks.loadTracks());
  await app.page(() => Patch.activateMode('midi'));
  await app.page((id) => Patch.onParameterSelected(id, 'gain'), t.id);
  await sleep(600);
  await app.click('.patch-learn-btn');
  await sleep(100);
  console.log(await app.page(() => document.querySelector('.patch-learn-btn').outerHTML));
  await app.screenshot('learn-a');
  await sleep(1500);
  console.log(await app.page(() => document.querySelector('.patch-learn-btn').outerHTML));
  await app.screenshot('learn-b');
} finally { await app.close(); }
