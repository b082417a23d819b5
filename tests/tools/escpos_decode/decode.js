#!/usr/bin/env node
// Test tool: reads ESC/POS byte streams with the npos parser and prints one line of text
// per line feed with the printer state it was printed in. It fails on anything the
// terminal's encoder must never send: a command outside its table, a stray control byte,
// a style command inside a line, a line feed outside code page 437 or with the Chinese
// mode on, or a line wider than the paper (a GBK pair takes two cells).
//
//   node decode.js [--paper 58|80] [--out DIR] FILE.bin...
//
// With --out, each QR payload is written as <name>-qr-<n>.bin and each raster image as
// <name>-image-<n>.pbm. With several files, each file's output starts with "== <name>";
// every file is decoded, each failure goes to standard error as "<file>: <reason>", and
// the exit code is 1 when any failed.
'use strict';

const fs = require('fs');
const path = require('path');
const npos = require('npos');
const iconv = require('iconv-lite');

const ESC = 0x1b;
const FS = 0x1c;
const GS = 0x1d;
const LF = 0x0a;

// npos knows no GS ( k: add it, with its 16-bit little-endian length, to a copy of the
// rules (the parser reads its rules when it is built).
function buildParser() {
  const rules = JSON.parse(JSON.stringify(npos.rules));
  rules[GS]['(k'] = [0, 'd16'];
  return npos.parser(rules);
}

class DecodeError extends Error {}

function hex(byte) {
  return byte.toString(16).toUpperCase().padStart(2, '0');
}

function fail(message, offset) {
  throw new DecodeError(offset === undefined ? message : `${message} at offset ${offset}`);
}

function initialState() {
  return {align: 'left', bold: false, fontB: false, widthMul: 1, heightMul: 1, table: 0,
          chinese: false};
}

function describeState(state) {
  const size = `${state.widthMul}x${state.heightMul}`;
  return [state.align.padEnd(6), state.bold ? 'bold' : '-   ', state.fontB ? 'B' : 'A',
          size].join(' ');
}

class Decoder {
  constructor(raw, options) {
    this.raw = raw;
    this.cpl = options.paper > 58 ? 48 : 32;
    this.name = options.name;
    this.outDir = options.outDir;
    this.state = initialState();
    this.output = [];
    this.line = {text: '', cells: 0, tables: new Set(), open: false};
    this.preamble = false;  // the mode commands right after initialise
    this.lastCommands = [];  // the last two commands, to check what precedes a line feed
    this.qrData = null;
    this.qrCount = 0;
    this.imageCount = 0;
    this.sawInit = false;
  }

  param(node, index) {
    const at = node.offset + 1 + node.fn.length + index;
    if (at >= this.raw.length) fail(`truncated ${this.nameOf(node)}`, node.offset);
    return this.raw[at];
  }

  nameOf(node) {
    const prefix = {[ESC]: 'ESC', [FS]: 'FS', [GS]: 'GS'}[node.code] || `0x${hex(node.code)}`;
    return `${prefix} ${node.fn || ''}`.trim();
  }

  // Bytes npos swallowed after a command (it skips NUL bytes there) are not ours.
  expectLength(node, length) {
    if (node.offset + length > this.raw.length) fail(`truncated ${this.nameOf(node)}`, node.offset);
    if (node.length !== length) fail(`stray NUL bytes after ${this.nameOf(node)}`, node.offset);
  }

  remember(signature) {
    this.lastCommands.push(signature);
    if (this.lastCommands.length > 2) this.lastCommands.shift();
  }

  styleCommand(node) {
    if (this.line.open) fail(`${this.nameOf(node)} inside a line`, node.offset);
    this.preamble = false;
  }

  modeCommand() {
    // The codec's closing FS . does not open a line; a code table or the Chinese mode does.
    if (!this.preamble) this.line.open = true;
  }

  command(node) {
    const key = `${node.code}:${node.fn}`;
    switch (key) {
      case `${ESC}:@`:
        this.expectLength(node, 2);
        if (this.line.open || this.line.text) fail('initialise inside a line', node.offset);
        this.state = initialState();
        this.preamble = true;
        this.sawInit = true;
        this.output.push('INIT');
        this.remember('ESC @');
        return;
      case `${ESC}:t`: {
        this.expectLength(node, 3);
        const n = this.param(node, 0);
        if (n !== 0 && n !== 2) fail(`ESC t ${n} is not code page 437 or 850`, node.offset);
        this.state.table = n;
        this.modeCommand();
        this.remember(`ESC t ${n}`);
        return;
      }
      case `${FS}:.`:
        this.expectLength(node, 2);
        this.state.chinese = false;
        this.remember('FS .');
        return;
      case `${FS}:&`:
        this.expectLength(node, 2);
        this.state.chinese = true;
        this.modeCommand();
        this.remember('FS &');
        return;
      case `${ESC}:a`: {
        this.expectLength(node, 3);
        this.styleCommand(node);
        const n = this.param(node, 0);
        const align = ['left', 'center', 'right'][n];
        if (!align) fail(`ESC a ${n}`, node.offset);
        this.state.align = align;
        this.remember('ESC a');
        return;
      }
      case `${ESC}:E`: {
        this.expectLength(node, 3);
        this.styleCommand(node);
        const n = this.param(node, 0);
        if (n > 1) fail(`ESC E ${n}`, node.offset);
        this.state.bold = n === 1;
        this.remember('ESC E');
        return;
      }
      case `${ESC}:M`: {
        this.expectLength(node, 3);
        this.styleCommand(node);
        const n = this.param(node, 0);
        if (n > 1) fail(`ESC M ${n}`, node.offset);
        this.state.fontB = n === 1;
        this.remember('ESC M');
        return;
      }
      case `${GS}:!`: {
        this.expectLength(node, 3);
        this.styleCommand(node);
        const n = this.param(node, 0);
        if (n !== 0x00 && n !== 0x11 && n !== 0x21) fail(`GS ! ${hex(n)}`, node.offset);
        this.state.widthMul = (n >> 4) + 1;
        this.state.heightMul = (n & 0x0f) + 1;
        this.remember('GS !');
        return;
      }
      case `${GS}:(k`:
        this.styleCommand(node);
        this.qr(node);
        this.remember('GS ( k');
        return;
      case `${GS}:v0`:
        this.styleCommand(node);
        this.image(node);
        this.remember('GS v 0');
        return;
      case `${GS}:V`: {
        this.expectLength(node, 4);
        this.styleCommand(node);
        const m = this.param(node, 0);
        if (m !== 66) fail(`GS V ${m}`, node.offset);
        this.output.push(`CUT partial, feed ${this.param(node, 1)}`);
        this.remember('GS V');
        return;
      }
      default:
        fail(`command outside the table: ${this.nameOf(node)}`, node.offset);
    }
  }

  qr(node) {
    const length = this.param(node, 0) | (this.param(node, 1) << 8);
    this.expectLength(node, 3 + 2 + length);
    const body = this.raw.subarray(node.offset + 5, node.offset + 5 + length);
    if (body.length < 2 || body[0] !== 0x31) fail('GS ( k for something other than a QR code',
                                                   node.offset);
    const fn = body[1];
    const args = body.subarray(2);
    if (fn === 0x41) {
      if (length !== 4 || args[0] !== 0x32 || args[1] !== 0x00) fail('QR model other than 2',
                                                                      node.offset);
    } else if (fn === 0x43) {
      if (length !== 3 || args[0] < 1 || args[0] > 16) fail('QR module size', node.offset);
      this.qrModule = args[0];
    } else if (fn === 0x50) {
      if (args[0] !== 0x30) fail('QR store with m other than 0x30', node.offset);
      this.qrData = Buffer.from(args.subarray(1));
    } else if (fn === 0x51) {
      if (length !== 3 || args[0] !== 0x30) fail('QR print with m other than 0x30', node.offset);
      if (!this.qrData) fail('QR printed before data was stored', node.offset);
      this.qrCount += 1;
      this.output.push(`QR module ${this.qrModule}: ${this.qrData.toString('utf8')}`);
      if (this.outDir) {
        fs.writeFileSync(path.join(this.outDir, `${this.name}-qr-${this.qrCount}.bin`),
                         this.qrData);
      }
      this.qrData = null;
    } else {
      fail(`QR function ${hex(fn)}`, node.offset);
    }
  }

  image(node) {
    const m = this.param(node, 0);
    if (m !== 0) fail(`GS v 0 with scale ${m}`, node.offset);
    const w = this.param(node, 1) | (this.param(node, 2) << 8);
    const h = this.param(node, 3) | (this.param(node, 4) << 8);
    const start = node.offset + 8;
    this.expectLength(node, 8 + w * h);
    const bitmap = this.raw.subarray(start, start + w * h);
    this.imageCount += 1;
    const file = `${this.name}-image-${this.imageCount}.pbm`;
    this.output.push(`IMAGE ${w * 8}x${h} dots (${this.state.align})`);
    if (this.outDir) {
      // PBM packs rows like GS v 0: most significant bit leftmost, 1 is black.
      const header = Buffer.from(`P4\n${w * 8} ${h}\n`, 'ascii');
      fs.writeFileSync(path.join(this.outDir, file), Buffer.concat([header, bitmap]));
    }
  }

  text(node) {
    const bytes = this.raw.subarray(node.offset, node.offset + node.length);
    for (let i = 0; i < bytes.length; i++) {
      const b = bytes[i];
      const offset = node.offset + i;
      if (b === LF) {
        this.lineFeed(offset);
        continue;
      }
      if (b < 0x20 || b === 0x7f) fail(`control byte ${hex(b)} in text`, offset);
      this.preamble = false;
      this.line.open = true;
      this.lastCommands = [];
      if (this.state.chinese && b >= 0x80) {
        if (i + 1 >= bytes.length) fail('broken GBK pair', offset);
        const pair = bytes.subarray(i, i + 2);
        if (pair[1] < 0x40 || pair[1] === 0x7f || pair[1] === 0xff) fail('broken GBK pair', offset);
        this.line.text += iconv.decode(pair, 'gbk');
        this.line.cells += 2;
        this.line.tables.add('gbk');
        i += 1;
      } else if (b >= 0x80) {
        const table = this.state.table === 2 ? 'cp850' : 'cp437';
        this.line.text += iconv.decode(Buffer.from([b]), table);
        this.line.cells += 1;
        this.line.tables.add(table);
      } else {
        this.line.text += String.fromCharCode(b);
        this.line.cells += 1;
      }
    }
  }

  lineFeed(offset) {
    if (this.state.chinese) fail('line feed with the Chinese mode on', offset);
    if (this.state.table !== 0) fail('line feed outside code page 437', offset);
    const last = this.lastCommands.join(' ');
    if (last !== 'FS . ESC t 0') {
      fail('line feed not right after the closing FS . ESC t 0', offset);
    }
    const cells = this.line.cells * this.state.widthMul;
    if (cells > this.cpl) {
      fail(`line "${this.line.text}" is ${cells} cells wide, the paper has ${this.cpl}`, offset);
    }
    const tables = this.line.tables.size ? [...this.line.tables].sort().join('+') : '-';
    this.output.push(`${describeState(this.state)} ${tables.padEnd(9)} |${this.line.text}|`);
    this.line = {text: '', cells: 0, tables: new Set(), open: false};
    this.preamble = false;
    this.lastCommands = [];
  }

  run(tree) {
    for (const node of tree) {
      if (node.code === 2 && node.fn === '') {
        this.text(node);
      } else {
        this.command(node);
      }
    }
    if (!this.sawInit) fail('the stream does not initialise the printer');
    if (this.line.text) fail(`text after the last line feed: "${this.line.text}"`);
    return this.output;
  }
}

function decodeFile(parser, file, options) {
  const raw = fs.readFileSync(file);
  // The parse tree itself: npos's codecs, which parse() runs afterwards, merge text and
  // rewrite image nodes.
  const ast = parser.analyze(raw);
  if (ast.error) throw new DecodeError(`npos cannot parse the stream: ${ast.error.message}`);
  const name = path.basename(file).replace(/\.bin$/, '');
  return new Decoder(raw, {...options, name}).run(ast.tree);
}

function main(argv) {
  const options = {paper: 80, outDir: null};
  const files = [];
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--paper') {
      options.paper = Number(argv[++i]);
    } else if (argv[i] === '--out') {
      options.outDir = argv[++i];
    } else {
      files.push(argv[i]);
    }
  }
  if (!files.length || !(options.paper > 0)) {
    process.stderr.write('usage: decode.js [--paper 58|80] [--out DIR] FILE.bin...\n');
    return 2;
  }
  const parser = buildParser();
  let failed = false;
  // Every file is decoded; each failure is reported on a line of its own.
  for (const file of files) {
    let lines;
    try {
      lines = decodeFile(parser, file, options);
    } catch (error) {
      if (!(error instanceof DecodeError)) throw error;
      process.stderr.write(`${path.basename(file)}: ${error.message}\n`);
      failed = true;
      continue;
    }
    if (files.length > 1) process.stdout.write(`== ${path.basename(file)}\n`);
    process.stdout.write(lines.join('\n') + '\n');
  }
  return failed ? 1 : 0;
}

process.exitCode = main(process.argv.slice(2));
