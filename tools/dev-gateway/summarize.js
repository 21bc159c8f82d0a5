#!/usr/bin/env node
// Prints what the development gateway received, from its record directory, for people:
//   node summarize.js RECORD_DIR
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: summarize.js RECORD_DIR');
  process.exit(2);
}
const records = fs.readdirSync(dir)
  .filter((f) => f.endsWith('.json'))
  .sort()
  .map((f) => JSON.parse(fs.readFileSync(path.join(dir, f), 'utf8')));

const telemetryMessage = (r) => JSON.parse(r.operation.variables.input.message);

for (const r of records) {
  if (r.op === 'telemetry') {
    const report = telemetryMessage(r);
    if (report.machine) {
      const m = report.machine;
      console.log(`machine report   ${m['num-cpu']} CPUs, ${m['total-memory-mb']} MiB RAM ` +
                  `(${m['free-memory-mb']} MiB free), ${m.os}/${m.arch}, client ${report['client-version']}`);
      continue;
    }
    console.log('run report');
    for (const [name, stage] of Object.entries(report.stages)) {
      console.log(`  ${stage.duration.toFixed(3).padStart(8)} s  ${name}: ${stage.message}`);
    }
    const s = report['dep-graph-summary'];
    console.log(`  summary: ${s['total-files']} build files, ${s.successful} successful, ` +
                `${s.failed} failed, ${s['collected-for-upload']} documents uploaded, ` +
                `${s['num-threads']} worker(s)`);
  } else if (r.op === 'handshake') {
    const input = r.operation.variables.input;
    console.log(`handshake        ${input.cicdType} repo=${input.repoId} url=${input.gitUrl || '-'} ` +
                `(${Object.keys(input.jobInfo).length} job-info records)`);
  } else if (r.op === 'upload') {
    const file = r.files?.[0];
    if (!file) {
      console.log('upload           (no file)');
      continue;
    }
    console.log(`upload           ${path.basename(file.savedAs)}, ${file.size} bytes, ` +
                `sha256 ${file.sha256.slice(0, 16)}...`);
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kelo-demo-'));
    try {
      const names = execFileSync('tar', ['-tzf', file.savedAs], {encoding: 'utf8'})
        .split('\n').filter(Boolean);
      execFileSync('tar', ['-xzf', file.savedAs, '-C', tmp]);
      for (const name of names) {
        const text = fs.readFileSync(path.join(tmp, name), 'utf8');
        if (name.endsWith('kelo-dep-graph.json')) {
          const doc = JSON.parse(text);
          const direct = doc.nodes.filter((n) => n.direct).length;
          console.log(`  ${name}: ${doc.nodes.length} nodes (${direct} direct), ` +
                      `${doc.links.length} links`);
        } else {
          console.log(`  ${name}: ${text.split('\n').length - 1} log lines`);
        }
      }
    } finally {
      fs.rmSync(tmp, {recursive: true, force: true});
    }
  }
}
