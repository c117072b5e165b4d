// The item list as the page tests set it up: tracks made through the core,
// the list reloaded the way the page reloads it, and a track card's selector.
// Shared by the tracks, live, patch, subs and reorder page tests.

// A track card on the page.
export const trackCard = (id) => `.track-card[data-track-id="${id}"]`;

// A track made through the core, with `fields` stored on it; answers its id.
export async function newTrack(app, name, fields = {}) {
  const t = await app.core('create_audio_track', { name });
  if (Object.keys(fields).length) await app.core('update_audio_track', { trackId: t.id, ...fields });
  return t.id;
}

// Reloads the list and lets the cards' entrance animations end, so that
// element positions are final before the pointer aims at them. Only the
// animations running then are awaited: a meter that keeps moving while sound
// plays does not hold this up.
export function loadList(app) {
  return app.page(async () => {
    await Tracks.loadTracks();
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
  });
}
