// The outside world of a whole-program run on a stored show: the lighting
// desk that receives OSC, a DMX console sending sACN, a MIDI controller on
// JACK, a tone player, and the stored show itself. Shared by the show window
// test and the cold-start benchmark.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import dgram from 'node:dgram';
import readline from 'node:readline';
import path from 'node:path';
import { sleep, waitFor } from './harness.mjs';

const run = promisify(execFile);

// The id of a PulseAudio source as the program numbers its input devices:
// its position in the server's source list.
export async function inputDeviceId(sourceName) {
  const { stdout } = await run('pactl', ['list', 'short', 'sources']);
  const names = stdout.trim().split('\n').map((line) => line.split('\t')[1]);
  const index = names.indexOf(sourceName);
  if (index < 0) throw new Error(`no source ${sourceName} in: ${names.join(', ')}`);
  return `input_${index}`;
}

// Writes settings.json under `dataHome` and the show at `showPath`; answers
// the ids they use (see tests/tools/show_fixture.cpp).
export async function writeStoredShow(fixture, { dataHome, showPath, device, oscPort, universe, midiPort }) {
  const { stdout } = await run(fixture, [dataHome, showPath, device, String(oscPort), String(universe), midiPort],
    { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
  return JSON.parse(stdout);
}

// One OSC message with a single float argument, or undefined.
export function parseOscFloat(buf) {
  const text = (from) => {
    const end = buf.indexOf(0, from);
    return end < 0 ? undefined : { value: buf.toString('latin1', from, end), next: from + ((end - from + 4) & ~3) };
  };
  const address = text(0);
  if (!address || !address.value.startsWith('/')) return undefined;
  const tags = text(address.next);
  if (!tags || tags.value !== ',f' || buf.length !== tags.next + 4) return undefined;
  return { address: address.value, value: buf.readFloatBE(tags.next) };
}

// A UDP receiver on loopback keeping the OSC messages it gets, in order.
export class Desk {
  static async open() {
    const desk = new Desk();
    await new Promise((resolve, reject) => {
      desk.socket.once('error', reject);
      desk.socket.bind(0, '127.0.0.1', resolve);
    });
    return desk;
  }

  constructor() {
    this.messages = [];
    this.firstAt = undefined;  // process.hrtime of the first datagram
    this.socket = dgram.createSocket('udp4');
    this.socket.on('message', (buf) => {
      if (this.firstAt === undefined) this.firstAt = process.hrtime.bigint();
      this.messages.push(parseOscFloat(buf) ?? { address: undefined, raw: buf.toString('hex') });
    });
  }

  get port() { return this.socket.address().port; }
  of(address) { return this.messages.filter((m) => m.address === address).map((m) => m.value); }
  close() { this.socket.close(); }
}

// An E1.31 data packet carrying `slots` (slot 1 first) for `universe`.
export function sacnPacket(universe, slots) {
  const p = Buffer.alloc(126 + slots.length);
  p.writeUInt16BE(0x0010, 0);  // preamble size
  p.write('ASC-E1.17', 4, 'latin1');
  p.writeUInt16BE(universe, 113);
  p[125] = 0;  // DMX start code
  Buffer.from(slots).copy(p, 126);
  return p;
}

// Sends sACN to the program on this machine only (unicast to loopback).
export class Console {
  constructor() { this.socket = dgram.createSocket('udp4'); }
  send(universe, slots) {
    return new Promise((resolve, reject) => this.socket.send(sacnPacket(universe, slots), 5568, '127.0.0.1',
      (e) => (e ? reject(e) : resolve())));
  }

  // Sends the universe again and again until `ok` holds for what `probe`
  // then reads (the first packets may come before the receiver reads), and
  // answers that read; by default the probe's own answer decides. A timeout
  // names `what` and the last read.
  async sendUntil(universe, slots, probe, what, ok = (read) => read) {
    let last;
    try {
      await waitFor(async () => {
        await this.send(universe, slots);
        last = await probe();
        return ok(last);
      }, { interval: 100, what });
    } catch (e) {
      throw new Error(`${e.message}; last read: ${JSON.stringify(last)}`);
    }
    return last;
  }

  close() { this.socket.close(); }
}

// A MIDI controller: a virtual JACK output port of a helper process.
export class Controller {
  static async open(sender, client) {
    const c = new Controller(sender, client);
    c.port = await c.nextLine('the MIDI port name');
    return c;
  }

  constructor(sender, client) {
    this.proc = spawn(sender, [client], {
      stdio: ['pipe', 'pipe', 'inherit'],
      env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
    });
    this.lines = [];
    this.waiting = [];
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const w = this.waiting.shift();
      if (w) w.resolve(line);
      else this.lines.push(line);
    });
    this.proc.on('exit', (code) => {
      for (const w of this.waiting.splice(0)) w.reject(new Error(`MIDI sender ended (${code}) before ${w.what}`));
    });
  }

  nextLine(what) {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    if (this.proc.exitCode !== null) return Promise.reject(new Error(`MIDI sender ended before ${what}`));
    return new Promise((resolve, reject) => this.waiting.push({ resolve, reject, what }));
  }

  async controlChange(channel, controller, value) {
    this.proc.stdin.write(`cc ${channel} ${controller} ${value}\n`);
    const answer = await this.nextLine('an answer');
    if (answer !== 'sent') throw new Error(`MIDI sender: ${answer}`);
  }

  // A fader moved by hand: one Control Change per value, about 20 ms apart,
  // so the values go out over several of JACK's periods rather than in one.
  async moveFader(channel, controller, values) {
    for (const [i, value] of values.entries()) {
      if (i > 0) await sleep(20);
      await this.controlChange(channel, controller, value);
    }
  }

  async close() {
    this.proc.stdin.end();
    if (this.proc.exitCode === null) await new Promise((resolve) => this.proc.once('exit', resolve));
  }
}

// A stereo 48 kHz sine of amplitude 0.5 (RMS 0.3536), made with sox.
export async function makeTone(dir, seconds) {
  const file = path.join(dir, 'tone.wav');
  await run('sox', ['-D', '-n', '-r', '48000', '-c', '2', '-b', '16', file, 'synth', String(seconds),
    'sine', '1000', 'vol', '0.5']);
  return file;
}

// paplay into a sink until stopped.
export function play(sink, file) {
  const proc = spawn('paplay', ['--latency-msec=20', '-d', sink, file], { stdio: 'ignore' });
  return {
    proc,
    stop: async () => {
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      proc.kill('SIGTERM');
      await new Promise((resolve) => proc.once('exit', resolve));
    },
  };
}
