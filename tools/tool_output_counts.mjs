// Reference token counts of the tool-output fixtures the compression tests
// use (npm tiktoken@1.0.22, installed by tools/npm-refs.sh).
//
//   node tools/tool_output_counts.mjs
//       rewrites tests/data/tool_outputs/counts.txt: one line per fixture,
//       its file name, a tab and the cl100k_base count of its text
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { reference } from './cl100k_corpus.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dir = join(here, '..', 'tests', 'data', 'tool_outputs');
const count = reference();
const lines = readdirSync(dir)
  .filter((name) => name !== 'counts.txt')
  .sort()
  .map((name) => `${name}\t${count(readFileSync(join(dir, name), 'utf8'))}`);
writeFileSync(join(dir, 'counts.txt'), lines.join('\n') + '\n');
console.log(`${lines.length} fixtures counted`);
