#!/usr/bin/env node
// Development gateway: a real GraphQL server for the agent's three operations. It records every
// request in a directory and can be scripted to misbehave per operation.
//
//   node server.js --record-dir DIR [--port N] [--token T] [--script FILE]
//                  [--tls-cert PEM --tls-key PEM]
//
// The first line on standard output is the port it listens on (127.0.0.1 only).
// The script file is read again on every request, so a test may rewrite it at any time:
//   {"generation": 1, "rules": [{"op": "handshake", "nth": 2, "action": "status",
//                                "status": 500, "body": "oops", "delayMs": 0}]}
// op: handshake | upload | telemetry | any; nth: the Nth request of that op since the
// generation changed (1-based), absent for all; action: normal | status | hangup | truncate |
// refuse | graphqlError. A rule may carry "delayMs" (wait before answering), "message" (refusal or error
// text), "contentType", "repeat" (the status body that many times over), and for normal
// handshakes "resolvedRepoInfo".

import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import {Readable} from 'node:stream';

import {ApolloServer} from '@apollo/server';
import {expressMiddleware} from '@as-integrations/express5';
import express from 'express';
import {GraphQLError} from 'graphql';
import GraphQLUpload from 'graphql-upload/GraphQLUpload.mjs';
import processRequest from 'graphql-upload/processRequest.mjs';

import {typeDefs} from './schema.js';

function parseArgs(argv) {
  const args = {port: 0, token: process.env.KELO_DEV_GATEWAY_TOKEN || 'dev-token'};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--port') args.port = Number(value());
    else if (a === '--token') args.token = value();
    else if (a === '--record-dir') args.recordDir = value();
    else if (a === '--script') args.script = value();
    else if (a === '--tls-cert') args.tlsCert = value();
    else if (a === '--tls-key') args.tlsKey = value();
    else throw new Error(`unknown argument ${a}`);
  }
  if (!args.recordDir) throw new Error('--record-dir is required');
  if (!args.tlsCert !== !args.tlsKey) throw new Error('--tls-cert and --tls-key go together');
  return args;
}

const args = parseArgs(process.argv.slice(2));
fs.mkdirSync(path.join(args.recordDir, 'files'), {recursive: true});

let sequence = 0;
let generation;
const counts = {};

function readScript() {
  if (!args.script) return {rules: []};
  try {
    const script = JSON.parse(fs.readFileSync(args.script, 'utf8'));
    if (script.generation !== generation) {
      generation = script.generation;
      for (const k of Object.keys(counts)) delete counts[k];
    }
    return script;
  } catch (e) {
    if (e.code === 'ENOENT') return {rules: []};
    throw e;
  }
}

// Picks the first rule that applies to the nth request of op.
function ruleFor(op) {
  const script = readScript();
  counts[op] = (counts[op] || 0) + 1;
  const n = counts[op];
  for (const rule of script.rules || []) {
    if (rule.op !== op && rule.op !== 'any') continue;
    if (rule.nth !== undefined && rule.nth !== n) continue;
    return rule;
  }
  return {action: 'normal'};
}

function operationOf(contentType, raw) {
  if ((contentType || '').startsWith('multipart/form-data')) return {op: 'upload'};
  try {
    const body = JSON.parse(raw.toString('utf8'));
    const name = body.operationName || '';
    const query = body.query || '';
    if (name === 'pipelineHandshake' || /pipelineHandshake\s*\(/.test(query)) {
      return {op: 'handshake', decoded: body};
    }
    if (name === 'sendTelemetry' || /sendTelemetry\s*\(/.test(query)) {
      return {op: 'telemetry', decoded: body};
    }
    return {op: 'unknown', decoded: body};
  } catch {
    return {op: 'unknown'};
  }
}

// The provider a generic or Jenkins pipeline's repository lives at, as far as its URL tells.
function providerOf(gitUrl = '') {
  const url = gitUrl.toLowerCase();
  if (url.includes('github')) return 'Github';
  if (url.includes('gitlab')) return 'Gitlab';
  if (url.includes('bitbucket')) return 'Bitbucket';
  if (url.includes('dev.azure.com') || url.includes('visualstudio.com')) return 'Azure';
  return '';
}

function writeRecord(record) {
  const file = path.join(args.recordDir, `${String(record.seq).padStart(6, '0')}.json`);
  fs.writeFileSync(file + '.tmp', JSON.stringify(record, null, 2));
  fs.renameSync(file + '.tmp', file);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const resolvers = {
  Upload: GraphQLUpload,
  Query: {
    pipelineHandshake(_parent, {input}, {rule}) {
      if (rule.action === 'refuse') {
        return {success: false, notResolvedMessage: rule.message ?? '', resolvedRepoInfo: null};
      }
      if (rule.action === 'graphqlError') throw new GraphQLError(rule.message || 'scripted error');
      return {
        success: true,
        notResolvedMessage: '',
        resolvedRepoInfo: rule.resolvedRepoInfo ?? {
          repoId: `resolved/${input.repoId}`,
          sourceControlType: input.sourceControlType || providerOf(input.gitUrl),
        },
      };
    },
  },
  Mutation: {
    async uploadPipelinePayload(_parent, {input}, {rule, record}) {
      if (rule.action === 'graphqlError') throw new GraphQLError(rule.message || 'scripted error');
      if (!input.upload) throw new GraphQLError('no file uploaded');
      const upload = await input.upload;
      const hash = crypto.createHash('sha256');
      const saved = path.join(args.recordDir, 'files', `${record.seq}-${path.basename(upload.filename)}`);
      let size = 0;
      await new Promise((resolve, reject) => {
        const out = fs.createWriteStream(saved);
        upload.createReadStream()
            .on('data', (chunk) => {
              hash.update(chunk);
              size += chunk.length;
            })
            .on('error', reject)
            .pipe(out)
            .on('finish', resolve)
            .on('error', reject);
      });
      record.files = [{
        field: '0',
        filename: upload.filename,
        mimetype: upload.mimetype,
        size,
        sha256: hash.digest('hex'),
        savedAs: saved,
      }];
      writeRecord(record);
      return {success: rule.action !== 'refuse'};
    },
    sendTelemetry(_parent, _args, {rule}) {
      if (rule.action === 'graphqlError') throw new GraphQLError(rule.message || 'scripted error');
      return rule.action !== 'refuse';
    },
  },
};

const server = new ApolloServer({typeDefs, resolvers, csrfPrevention: true});
await server.start();
const apollo = expressMiddleware(server, {context: async ({req}) => req.kelo});

const app = express();
app.disable('x-powered-by');

app.use(async (req, res, next) => {
  const endpoint = /(\/graphql|\/api\/cicd-integration-service)$/.test(req.path);
  if (req.method !== 'POST' || !endpoint) {
    res.status(404).type('text/plain').send('not found');
    return;
  }
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const raw = Buffer.concat(chunks);
  const seq = ++sequence;
  const {op, decoded} = operationOf(req.headers['content-type'], raw);
  const headers = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) {
    headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  }
  const record = {
    seq,
    method: req.method,
    path: req.originalUrl,
    httpVersion: req.httpVersion,
    headers,
    op,
    bodyBase64: raw.toString('base64'),
    operation: decoded ?? null,
  };
  if (op === 'upload') {
    const ct = req.headers['content-type'];
    const boundary = /boundary=(.*)$/.exec(ct)?.[1];
    record.multipart = boundary ? splitMultipart(raw, boundary) : null;
  }
  writeRecord(record);

  let rule;
  try {
    rule = ruleFor(op);
  } catch (e) {
    res.status(500).type('text/plain').send(`bad script: ${e.message}`);
    return;
  }
  if (rule.delayMs) await sleep(rule.delayMs);
  if (rule.action === 'hangup') {
    req.socket.destroy();
    return;
  }
  if (rule.action === 'truncate') {
    // Promise a longer body than is sent, then close the connection mid-body.
    const part = rule.body ?? '{"data":{"pipel';
    res.writeHead(rule.status ?? 200, {'Content-Type': 'application/json',
                                       'Content-Length': String(Buffer.byteLength(part) + 100)});
    res.write(part, () => req.socket.destroy());
    return;
  }
  if (rule.action === 'status') {
    const body = rule.repeat ? (rule.body ?? '').repeat(rule.repeat) : rule.body ?? '';
    res.status(rule.status ?? 200);
    if (rule.contentType !== null) {
      res.set('Content-Type', rule.contentType ?? 'application/json; charset=utf-8');
    }
    res.end(body);
    return;
  }
  if (req.headers.authorization !== args.token) {
    res.status(401).json({errors: [{message: 'unauthorized'}]});
    return;
  }
  req.kelo = {rule, record};
  if (op === 'upload') {
    try {
      const stream = Readable.from([raw]);
      stream.headers = req.headers;
      req.body = await processRequest(stream, res, {maxFiles: 1});
    } catch (e) {
      res.status(e.status || 400).json({errors: [{message: e.message}]});
      return;
    }
  } else {
    try {
      req.body = JSON.parse(raw.toString('utf8'));
    } catch (e) {
      res.status(400).json({errors: [{message: `invalid JSON: ${e.message}`}]});
      return;
    }
  }
  next();
});
app.use(apollo);

// The parts of a multipart body as the gateway saw them, for checking the framing.
function splitMultipart(raw, boundary) {
  const text = raw.toString('latin1');
  const parts = [];
  const delimiter = `--${boundary}`;
  let pos = text.indexOf(delimiter);
  while (pos >= 0) {
    const start = pos + delimiter.length;
    if (text.startsWith('--', start)) break;
    const next = text.indexOf(`\r\n${delimiter}`, start);
    if (next < 0) break;
    const part = text.slice(start + 2, next);
    const split = part.indexOf('\r\n\r\n');
    const head = part.slice(0, split);
    const content = Buffer.from(part.slice(split + 4), 'latin1');
    parts.push({
      headers: head.split('\r\n'),
      size: content.length,
      text: content.length <= 65536 ? content.toString('utf8') : null,
    });
    pos = next + 2;
  }
  return parts;
}

// With a certificate and key the gateway speaks HTTPS, for tests of certificate checks.
const listener = (args.tlsCert
  ? https.createServer({cert: fs.readFileSync(args.tlsCert), key: fs.readFileSync(args.tlsKey)}, app)
  : http.createServer(app)
).listen(args.port, '127.0.0.1', () => {
  process.stdout.write(`${listener.address().port}\n`);
});
listener.keepAliveTimeout = 30000;

for (const sig of ['SIGTERM', 'SIGINT']) {
  process.on(sig, () => {
    listener.closeAllConnections?.();
    process.exit(0);
  });
}
