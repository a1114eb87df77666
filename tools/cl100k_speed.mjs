// Throughput of the reference tokenizer (npm tiktoken@1.0.22) and of the
// library's counter on the same documents, per text class and mixed, with
// their ratio. Single-threaded on both sides.
//
//   bash tools/npm-refs.sh && node tools/cl100k_speed.mjs build/bench/cl100k_count [MB per class]
//   node tools/cl100k_speed.mjs build/bench/cl100k_count --real
//       the real text of tools/cl100k_corpus.mjs in place of generated classes
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { classes, realText, records, reference, rng } from './cl100k_corpus.mjs';

const real = process.argv.includes('--real');
const [bin, mbArg] = process.argv.slice(2).filter((a) => a !== '--real');
if (!bin) throw new Error('usage: node tools/cl100k_speed.mjs path/to/cl100k_count [MB per class]');
const perClass = Number(mbArg ?? 1) * 1e6;

const count = reference();
const r = rng(2024);
const items = real ? realText(join(dirname(fileURLToPath(import.meta.url)), '..')) : [];
for (const item of items) item.count = count(item.text);
for (const [label, make] of real ? [] : Object.entries(classes)) {
  for (let made = 0; made < perClass; ) {
    const text = make(r, 4000 + r.int(60000));
    items.push({ text, label, count: count(text) });
    made += Buffer.byteLength(text);
  }
}

function time(docs) {
  const bytes = docs.reduce((n, d) => n + Buffer.byteLength(d.text), 0);
  let rounds = 0;
  const t0 = process.hrtime.bigint();
  let elapsed = 0;
  do {
    for (const d of docs) count(d.text);
    ++rounds;
    elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
  } while (elapsed < 1);
  return (bytes * rounds) / elapsed / 1e6;
}

const labels = [...new Set(items.map((d) => d.label)), 'mixed'];
const reference_mbs = {};
for (const label of labels) reference_mbs[label] = time(items.filter((d) => label === 'mixed' || d.label === label));

const dir = mkdtempSync(join(tmpdir(), 'cl100k-'));
const file = join(dir, 'records.txt');
writeFileSync(file, records(items));
const run = spawnSync(bin, ['--time', file], { encoding: 'utf8' });
rmSync(dir, { recursive: true });
if (run.status !== 0) {
  process.stdout.write(run.stdout + run.stderr);
  process.exit(1);
}
const ours = {};
const sizes = {};
for (const line of run.stdout.split('\n')) {
  const m = /^time (\S+) (\d+) ([\d.]+)$/.exec(line);
  if (m) {
    ours[m[1]] = Number(m[3]);
    sizes[m[1]] = Number(m[2]);
  } else if (line) {
    console.log(line);
  }
}
console.log('class           MB     npm tiktoken MB/s   halvorn MB/s   ratio');
for (const label of labels) {
  console.log(
    `${label.padEnd(14)} ${(sizes[label] / 1e6).toFixed(1).padStart(5)}   ${reference_mbs[label].toFixed(2).padStart(14)}` +
      `   ${ours[label].toFixed(1).padStart(12)}   ${(ours[label] / reference_mbs[label]).toFixed(1).padStart(5)}x`,
  );
}
