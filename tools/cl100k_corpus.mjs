// Text corpora for checking and timing the cl100k_base counter against the
// reference tokenizer (npm tiktoken@1.0.22): hand-written samples per text
// class, generated documents per class for timing, and random fuzz
// documents. Everything is deterministic for a given seed.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// The reference: the tiktoken package's WASM build of the original tokenizer.
// encode_ordinary counts special-token texts as ordinary text.
export function reference() {
  const pkg = JSON.parse(readFileSync(join(here, 'node_modules/tiktoken/package.json'), 'utf8'));
  if (pkg.version !== '1.0.22') throw new Error(`tiktoken ${pkg.version}, expected 1.0.22`);
  const { get_encoding } = createRequire(import.meta.url)(join(here, 'node_modules/tiktoken'));
  const enc = get_encoding('cl100k_base');
  return (text) => enc.encode_ordinary(text).length;
}

// mulberry32: small, fast, and the same on every Node version.
export function rng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.int = (n) => Math.floor(next() * n);
  next.pick = (xs) => xs[next.int(xs.length)];
  return next;
}

const cp = (...cs) => String.fromCodePoint(...cs);
const range = (lo, hi) => Array.from({ length: hi - lo + 1 }, (_, i) => lo + i);

// Characters new in Unicode 15.1 and 16.0, where classes from older Unicode
// data (ICU 72 is Unicode 15.0) disagree with the reference.
const newer = [
  ...range(0x2ebf0, 0x2ec10), // CJK Extension I (15.1), letters
  0x2ffc, 0x2ffd, 0x2ffe, 0x2fff, 0x31ef, // ideographic description (15.1), symbols
  ...range(0x10d40, 0x10d65), // Garay digits and letters (16.0)
  ...range(0x10d6e, 0x10d85),
  ...range(0x16100, 0x16139), // Gurung Khema (16.0)
  ...range(0x16d40, 0x16d79), // Kirat Rai (16.0)
  ...range(0x1e5d0, 0x1e5fa), // Ol Onal (16.0)
  ...range(0x11bc0, 0x11be1), ...range(0x11bf0, 0x11bf9), // Sunuwar (16.0)
  ...range(0x105c0, 0x105f3), // Todhri (16.0)
  ...range(0x11380, 0x113d5), // Tulu-Tigalari (16.0)
  ...range(0x1ccd6, 0x1ccf9), // legacy computing supplement, outlined letters and digits (16.0)
  ...range(0x116d0, 0x116e3), // Myanmar Extended-C digits (16.0)
  ...range(0x13460, 0x13480), // Egyptian hieroglyphs Extended-A (16.0)
  0xa7cb, 0xa7cc, 0xa7cd, 0xa7da, 0xa7db, 0xa7dc, 0x1c89, 0x1c8a, // Latin and Cyrillic letters (16.0)
];

const words = (
  'the of and to in is that it for was on are as with his they at be this from have or by one had not but what ' +
  'all were when we there can an your which their said if do will each about how up out them then she many some ' +
  'so these would other into has more her two like him see time could no make than first been its who now people ' +
  'my made over did down only way find use may water long little very after words called just where most know ' +
  'configuration initialization deterministic tokenizer throughput asynchronous implementation'
).split(' ');
const contractions = ["'s", "'t", "'re", "'ve", "'m", "'ll", "'d", "'S", "'T", "'RE", "'Ve", "'rE", "'M", "'LL", "'lL", "'D", "'\u017f", "'\u017fx", "'x", "'", "\u2019s"];
const white = [' ', '  ', '\t', '\n', '\r\n', '\r', '\v', '\f', '\u0085', '\u00a0', '\u1680', '\u2000', '\u2007', '\u200a', '\u2028', '\u2029', '\u202f', '\u205f', '\u3000', '\u200b', '\u001c', '\u001f'];
const digits = ['0123456789', '\u0660\u0661\u0662\u0663\u0664\u0665', '\u06f4\u06f5', '\u0966\u0967\u0968\u0969', '\u09e6\u09e7', '\u0e50\u0e51\u0e52', '\uff10\uff11\uff12', '\u2160\u2161\u216b', '\u00b2\u00b3\u00b9', '\u00bd\u00bc', '\u2460\u2461\u2473', cp(0x1d7ce, 0x1d7cf), cp(0x10d40, 0x10d41), cp(0x1ccf0, 0x1ccf1), '\u3007\u3021'];
const scripts = [
  'Привет, как дела? Всё хорошо.', 'Καλημέρα κόσμε, ΤΙ ΚΑΝΕΙΣ; ΟΔΟΣ', 'שלום עולם, מה שלומך?', 'مرحبا بالعالم، كيف حالك؟',
  'नमस्ते दुनिया, आप कैसे हैं?', 'ওহে বিশ্ব', 'வணக்கம் உலகம்', 'สวัสดีชาวโลก ครับ', 'こんにちは世界、カタカナとひらがな。',
  '你好，世界！这是中文文本。', '안녕하세요 세계, 한국어 텍스트입니다.', 'გამარჯობა მსოფლიო', 'Բարեւ աշխարհ', 'ሰላም ለዓለም',
  'Xin chào thế giới, tiếng Việt có dấu', 'Zażółć gęślą jaźń', 'Straße, Größe, Maß, ẞ', 'İstanbul ıI', 'ǅungla ǈ ǋ',
  'ᏣᎳᎩ ᎦᏬᏂᎯᏍᏗ', 'ᠮᠣᠩᠭᠣᠯ', 'ⲘⲈⲦⲢⲈⲘⲚⲔⲎⲘⲈ', '𐌰𐌱𐌲 Gothic', '𝔘𝔫𝔦𝔠𝔬𝔡𝔢 𝐛𝐨𝐥𝐝', 'ﬁﬂ ligatures', 'ａｂｃ　ＡＢＣ fullwidth',
];
const emoji = [
  '😀', '👍🏽', '👨‍👩‍👧‍👦', '🏳️‍🌈', '🇺🇸🇯🇵🇩🇪', '🏴󠁧󠁢󠁳󠁣󠁴󠁿', '1️⃣', '❤️', '🧑🏿‍💻', '👩‍❤️‍💋‍👨', '☺︎', '🫠🫨🪿',
];
const marks = ['e\u0301', 'a\u0300\u0316', 'n\u0303', 'Z\u0351\u036b\u0343\u036a\u0302\u036b\u033d\u034f\u0334\u0319\u0324', '\u0301', '\u20dd', 'o\u0338', '\u0915\u094d\u0937'];
const specials = ['<|endoftext|>', '<|fim_prefix|>', '<|fim_middle|>', '<|fim_suffix|>', '<|endofprompt|>', '<|im_start|>'];
const punctuation = '!"#$%&()*+,-./:;<=>?@[\\]^_`{|}~«»¿¡…—–‘’“”•·§¶©®™°±×÷€£¥¢₹₿'.split('');

function sentence(r) {
  const n = 4 + r.int(12);
  const out = [];
  for (let i = 0; i < n; ++i) {
    let w = r.pick(words);
    if (i === 0) w = w[0].toUpperCase() + w.slice(1);
    if (r() < 0.08) w = w.toUpperCase();
    if (r() < 0.1) w += r.pick(contractions);
    out.push(w);
  }
  return out.join(' ') + r.pick(['.', '.', '.', '!', '?', ',', ';', ':']);
}

function prose(r, bytes) {
  let s = '';
  while (s.length < bytes) {
    const n = 2 + r.int(6);
    for (let i = 0; i < n; ++i) s += sentence(r) + ' ';
    s = s.trimEnd() + '\n\n';
  }
  return s;
}

function code(r, bytes) {
  const lines = [
    '#include <vector>', 'namespace hv {', '', 'int main(int argc, char** argv) {', '    std::vector<int> xs{1, 2, 3};',
    '    for (auto& x : xs) x *= 2;  // double them', '    if (argc > 1 && argv[1][0] == \'-\') return 1;', '    return 0;', '}',
    'def parse(text: str) -> dict[str, int]:', '    """Counts the words."""', '    counts = {}', '    for word in text.split():',
    '        counts[word] = counts.get(word, 0) + 1', '    return counts', 'const f = async (x) => { await fetch(`/api/${x}`); };',
    '\tif err != nil {', '\t\treturn nil, fmt.Errorf("read %s: %w", path, err)', '\t}', 'SELECT id, name FROM users WHERE age >= 18;',
    '        self.assertEqual(result, [0x1F, 0xFF, 1e-9, 3.14159])', '  <div class="row"><span>{{ item.label }}</span></div>',
  ];
  let s = '';
  while (s.length < bytes) s += r.pick(lines) + (r() < 0.1 ? '\r\n' : '\n');
  return s;
}

function record(r, i) {
  return {
    id: i,
    name: r.pick(words) + '_' + r.int(1000),
    email: `${r.pick(words)}${r.int(100)}@example.com`,
    active: r() < 0.5,
    score: Math.round(r() * 100000) / 100,
    tags: [r.pick(words), r.pick(words)],
    note: r() < 0.3 ? sentence(r) : null,
    nested: { a: r.int(10), b: [1, 2, { c: 'd' }] },
  };
}

function json(r, bytes, pretty) {
  const xs = [];
  let size = 0;
  while (size < bytes) {
    const rec = record(r, xs.length);
    size += JSON.stringify(rec).length;
    xs.push(rec);
  }
  return pretty ? JSON.stringify(xs, null, 2) : JSON.stringify(xs);
}

function logs(r, bytes) {
  const levels = ['INFO', 'WARN', 'ERROR', 'DEBUG'];
  let s = '';
  let t = 1700000000;
  while (s.length < bytes) {
    t += r.int(5000);
    const d = new Date(t * 1000).toISOString();
    s += `${d} ${r.pick(levels).padEnd(5)} [worker-${r.int(16)}] 10.${r.int(256)}.${r.int(256)}.${r.int(256)} ` +
      `GET /api/v1/items/${r.int(100000)}?page=${r.int(50)} ${r.pick([200, 200, 404, 500])} ${r.int(900)}ms ` +
      `${r() < 0.2 ? 'user_id=' + r.int(1e6) + ' msg="' + sentence(r) + '"' : ''}\n`;
  }
  return s;
}

function multilingual(r, bytes) {
  let s = '';
  while (s.length < bytes) s += r.pick(scripts) + r.pick([' ', '\n', ' ', '. ']) + (r() < 0.2 ? r.pick(digits) + ' ' : '');
  return s;
}

function emojiText(r, bytes) {
  let s = '';
  while (s.length < bytes) s += r.pick(emoji) + (r() < 0.5 ? ' ' + r.pick(words) + ' ' : '') + (r() < 0.2 ? r.pick(marks) : '');
  return s;
}

function whitespaceRuns(r, bytes) {
  let s = '';
  while (s.length < bytes) {
    const run = r.pick([' ', '\t', '\n', ' \n', '\r\n', '\u3000']).repeat(1 + r.int(r() < 0.1 ? 4000 : 60));
    s += run + r.pick(['x', 'word', '{', '1', '']);
  }
  return s;
}

// Generated documents for timing, per class.
export const classes = {
  prose: (r, b) => prose(r, b),
  code: (r, b) => code(r, b),
  json_compact: (r, b) => json(r, b, false),
  json_pretty: (r, b) => json(r, b, true),
  logs: (r, b) => logs(r, b),
  multilingual: (r, b) => multilingual(r, b),
  emoji: (r, b) => emojiText(r, b),
  whitespace: (r, b) => whitespaceRuns(r, b),
};

// Hand-written edge cases: every one is small and aims at one rule of the
// pattern or the merge.
export function samples() {
  return [
    '', 'a', ' ', '  ', '\n', 'hello world', 'Hello, World!',
    "don't DON'T they're THEY'RE we've WE'VE I'm I'M you'll YOU'LL he'd HE'D it's IT'S 'ſ 'ſt x'ſ",
    "'s's's 'S'T'D 'Re'vE'lL'm ''s ' s '\nre 're'", "rock'n'roll o'clock ’s don’t",
    'ſ ſſ ſtraße SſS', 'K Kelvin Å Ångström',
    'line1\r\nline2\r\n\r\nline3\n\n\n', '   leading', 'trailing   ', 'a  b   c    d', '\t\tindent\n\t\t\tdeeper',
    ' '.repeat(200) + 'x', ' '.repeat(201), '\n'.repeat(300), '\t'.repeat(100) + 'y', ' \n'.repeat(50),
    'x' + ' '.repeat(5000) + 'y', '\u00a0\u00a0word \u3000\u3000word\u2028\u2029 \u0085x \u200bzero-width',
    '12345678901234567890', '1 22 333 4444 55555', '١٢٣٤٥٦ ۱۲۳ १२३४५ ১২৩ ๑๒๓ １２３４ Ⅻⅻ ²³¹ ½¼ ①② ' + cp(0x1d7ce, 0x1d7cf, 0x1d7d0, 0x1d7d1),
    '3.14159 -42 +7 1e-9 0xFF 1_000_000 $1,234.56 50%',
    '!!!??? ... --- === *** ### @@@ ~~~', '!!\n\n', ' !\r\n', '(word) [word] {word} "quoted" <tag>',
    'a.b,c;d:e!f?g', '#include <stdio.h>', '    return x;\n}\n',
    '{"a":1,"b":[true,false,null],"c":{"d":"e"}}', '{\n  "key": "value",\n  "n": 42\n}',
    'https://example.com/path?q=1&r=2#frag', 'user@example.com', '/usr/local/bin/python3',
    'e\u0301 a\u0300\u0316 Z\u0351\u036b\u0343\u036a\u0302 \u0301lone \u20dd',
    '👨‍👩‍👧‍👦 👍🏽 🏳️‍🌈 🇺🇸🇯🇵 🏴󠁧󠁢󠁳󠁣󠁴󠁿 1️⃣ ❤️ 🧑🏿‍💻 🫠', '😀😀😀😀😀😀😀😀',
    ...specials, specials.join(' '), 'x<|endoftext|>y',
    ...scripts, scripts.join(' '),
    newer.map((c) => cp(c)).join(''), newer.map((c) => cp(c)).join(' '),
    'Garay ' + cp(0x10d50, 0x10d51, 0x10d70, 0x10d71, 0x10d40, 0x10d41) + ' Ol Onal ' + cp(0x1e5d0, 0x1e5d1, 0x1e5f1),
    'ꟋꟌꟍꟚꟛꟜ Ᲊᲊ ' + cp(0x2ebf0, 0x2ebf1) + ' ⿼⿽ ㇯',
    'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa',
    'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'.repeat(4),
    'Pneumonoultramicroscopicsilicovolcanoconiosis antidisestablishmentarianism',
    '=================================================================================================',
    '-'.repeat(300), '\u2500'.repeat(80), '日本語'.repeat(40), 'ab'.repeat(500),
    'dGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZw==',
    '0123456789abcdef'.repeat(8), 'ÀÁÂÃÄÅàáâãäå ÇçÑñ', 'ÆØÅ æøå Œœ Ŀŀ ĳĲ',
  ];
}

const fuzzPool = () => {
  const pieces = [
    ...words, ...contractions, ...white, ...digits, ...scripts.map((s) => s.slice(0, 12)), ...emoji, ...marks,
    ...specials, ...punctuation, '\r', '\n', '\r\n', "'", ' ', ' ', ' ', '  ', '\t',
  ];
  return pieces;
};

// Random documents: mixtures of the pools above, single random code points
// from the whole range (private use and unassigned included), characters
// new in 15.1 and 16.0, and now and then long runs.
export function fuzz(seed, count, maxPieces = 120) {
  const r = rng(seed);
  const pool = fuzzPool();
  const docs = [];
  for (let d = 0; d < count; ++d) {
    const n = 1 + r.int(maxPieces);
    let s = '';
    for (let i = 0; i < n; ++i) {
      const x = r();
      if (x < 0.55) {
        s += r.pick(pool);
      } else if (x < 0.65) {
        s += cp(r.pick(newer));
      } else if (x < 0.75) {
        let c;
        do c = r.int(0x110000); while (c >= 0xd800 && c <= 0xdfff);
        s += cp(c);
      } else if (x < 0.85) {
        s += cp(0x20 + r.int(0x5f));
      } else if (x < 0.95) {
        s += cp(0xa0 + r.int(0x3000));
      } else {
        s += r.pick([' ', '\t', '\n', 'a', '1', '!', '\u00a0', '日']).repeat(2 + r.int(r() < 0.3 ? 300 : 20));
      }
    }
    docs.push(s);
  }
  return docs;
}

// Writes records in the format tests/tokenizer and bench/cl100k_count read:
// "<count> <byte length> <label>\n<bytes>\n".
export function records(items, comments = []) {
  const parts = comments.map((c) => Buffer.from(`# ${c}\n`));
  for (const { text, count, label } of items) {
    const bytes = Buffer.from(text, 'utf8');
    parts.push(Buffer.from(`${count} ${bytes.length} ${label}\n`), bytes, Buffer.from('\n'));
  }
  return Buffer.concat(parts);
}

// Real text from the installed system, of which nothing is committed (the
// same sources as bench/real_text.h): the translations of every UTF-8 message
// catalogue of each locale, one document per catalogue; one document per
// license text of base-files (English prose); one per tool output of
// tests/data. Labels name the script, "english" or "tool_output".
export const realScripts = { russian: 'ru', greek: 'el', arabic: 'ar', hindi: 'hi', chinese: 'zh_CN', japanese: 'ja', korean: 'ko' };

// The translations of a GNU message catalogue (.mo) in UTF-8, or none when it
// is in another character set: a magic number that gives the byte order,
// then the message count and the offsets of the originals' and the
// translations' (length, offset) tables.
export function catalogueTranslations(buf) {
  if (buf.length < 20) return [];
  const le = buf.readUInt32LE(0) === 0x950412de;
  if (!le && buf.readUInt32BE(0) !== 0x950412de) return [];
  const u32 = (at) => (le ? buf.readUInt32LE(at) : buf.readUInt32BE(at));
  const n = u32(8), originals = u32(12), translations = u32(16);
  const out = [];
  let utf8 = false;
  for (let i = 0; i < n; ++i) {
    const o = originals + 8 * i, t = translations + 8 * i;
    if (o + 8 > buf.length || t + 8 > buf.length) break;
    const length = u32(t), at = u32(t + 4);
    if (at + length > buf.length) break;
    const text = buf.subarray(at, at + length).toString('utf8');
    if (u32(o) === 0) utf8 = /charset=utf-8/i.test(text);
    else if (length > 0) out.push(text.replaceAll('\0', '\n'));
  }
  return utf8 ? out : [];
}

export function realText(sourceDir, scripts = realScripts) {
  const items = [];
  for (const [label, locale] of Object.entries(scripts)) {
    const dir = `/usr/share/locale/${locale}/LC_MESSAGES`;
    const files = existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith('.mo')).sort() : [];
    if (files.length === 0) console.error(`no ${label} catalogues in ${dir}: install iso-codes libc-l10n xkb-data libgtk2.0-common`);
    for (const f of files) {
      const text = catalogueTranslations(readFileSync(join(dir, f))).join('\n');
      if (text) items.push({ text, label });
    }
  }
  for (const f of ['Apache-2.0', 'Artistic', 'BSD', 'CC0-1.0', 'GFDL-1.3', 'GPL-2', 'GPL-3', 'LGPL-2.1', 'MPL-2.0']) {
    const path = `/usr/share/common-licenses/${f}`;
    if (existsSync(path)) items.push({ text: readFileSync(path, 'utf8'), label: 'english' });
  }
  for (const d of ['engine', 'nested', 'text', 'tool_outputs']) {
    const dir = join(sourceDir, 'tests/data', d);
    for (const f of readdirSync(dir).sort()) items.push({ text: readFileSync(join(dir, f), 'utf8'), label: 'tool_output' });
  }
  return items;
}
