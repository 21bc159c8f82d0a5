#!/usr/bin/env node
// Writes the CycloneDX 1.5 SBOM of the release to stdout: the agent, its binary per
// architecture, and every component the static links took in, read from the records
// scripts/build-static.sh wrote (linked-components.tsv). Nothing in it depends on the machine
// or the time of the build: the timestamp is the commit's and the serial number derives from it.
//
// Usage: node sbom.js --version V --commit SHA --epoch SECONDS
//          --binary ARCH=PATH --record ARCH=PATH [--binary ... --record ...]
import { createHash } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { parseArgs } from 'node:util'
import { PackageURL } from 'packageurl-js'

// SPDX expressions of the source packages that can be built or linked in. A new one stops the
// release until someone has read its copyright file and added it here.
const LICENCES = {
  curl: 'curl',
  libarchive: 'BSD-2-Clause',
  openssl: 'Apache-2.0',
  zlib: 'Zlib',
  glibc: 'LGPL-2.1-or-later',
  'gcc-12': 'GPL-3.0-or-later WITH GCC-exception-3.1',
  'gcc-12-cross': 'GPL-3.0-or-later WITH GCC-exception-3.1',
  'nlohmann-json3': 'MIT'
}

const ROLES = {
  built: 'built from the Debian source package by scripts/build-static.sh',
  linked: 'static archive or object file of a Debian package, linked in',
  headers: 'header-only library of a Debian package, compiled in',
  compiler: 'the compiler that built the binary'
}

function fail (message) {
  process.stderr.write(`sbom: ${message}\n`)
  process.exit(1)
}

function pairs (list, option) {
  return new Map((list ?? []).map((item) => {
    const at = item.indexOf('=')
    if (at <= 0) fail(`--${option} takes ARCH=PATH, not ${item}`)
    return [item.slice(0, at), item.slice(at + 1)]
  }))
}

// UUID version 5 (SHA-1, URL namespace) of a name.
function uuid5 (name) {
  const namespace = Buffer.from('6ba7b8119dad11d180b400c04fd430c8', 'hex')
  const h = createHash('sha1').update(namespace).update(name).digest()
  h[6] = (h[6] & 0x0f) | 0x50
  h[8] = (h[8] & 0x3f) | 0x80
  const x = h.subarray(0, 16).toString('hex')
  return `${x.slice(0, 8)}-${x.slice(8, 12)}-${x.slice(12, 16)}-${x.slice(16, 20)}-${x.slice(20)}`
}

function readRecord (path) {
  const rows = []
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    if (line === '' || line.startsWith('#')) continue
    const [role, pkg, version, source, sourceVersion, dscSha256, dscUrl] = line.split('\t')
    if (!(role in ROLES) || !sourceVersion || !dscUrl) fail(`${path}: unreadable line: ${line}`)
    rows.push({ role, pkg, version, source, sourceVersion, dscSha256, dscUrl })
  }
  if (!rows.some((r) => r.role === 'built')) fail(`${path}: no library built from source`)
  return rows
}

function distro () {
  const fields = Object.fromEntries(readFileSync('/etc/os-release', 'utf8').split('\n')
    .map((l) => l.match(/^([A-Z_]+)="?([^"]*)"?$/)).filter(Boolean).map((m) => [m[1], m[2]]))
  if (fields.ID !== 'debian' || !fields.VERSION_ID) fail('the release is built on Debian only')
  return `debian-${fields.VERSION_ID}`
}

const { values: opts } = parseArgs({
  options: {
    version: { type: 'string' },
    commit: { type: 'string' },
    epoch: { type: 'string' },
    binary: { type: 'string', multiple: true },
    record: { type: 'string', multiple: true }
  }
})
for (const o of ['version', 'commit', 'epoch']) if (!opts[o]) fail(`--${o} is required`)
if (!/^[0-9]+$/.test(opts.epoch)) fail(`--epoch must be seconds since 1970, not ${opts.epoch}`)
const binaries = pairs(opts.binary, 'binary')
const records = pairs(opts.record, 'record')
const arches = [...binaries.keys()].sort()
if (arches.length === 0 || arches.join() !== [...records.keys()].sort().join()) {
  fail('give one --binary and one --record for each architecture')
}

const qualifiers = { arch: 'source', distro: distro() }
const agentRef = `kelo-ci-sbom@${opts.version}`
const libraries = new Map() // by purl
const binaryComponents = []
const dependencies = []

for (const arch of arches) {
  const ref = `${agentRef}/linux-${arch}`
  const used = new Set()
  for (const row of readRecord(records.get(arch))) {
    const purl = new PackageURL('deb', 'debian', row.source, row.sourceVersion, qualifiers)
      .toString()
    let lib = libraries.get(purl)
    if (!lib) {
      if (!(row.source in LICENCES)) fail(`no licence known for source package ${row.source}`)
      lib = { row, purl, roles: new Set(), packages: new Set() }
      libraries.set(purl, lib)
    }
    lib.roles.add(row.role)
    lib.packages.add(`${row.pkg} ${row.version}: ${row.role} (linux-${arch})`)
    used.add(purl)
  }
  binaryComponents.push({
    type: 'application',
    'bom-ref': ref,
    name: 'kelo-ci-sbom',
    version: opts.version,
    description: `the fully static binary for Linux ${arch}`,
    hashes: [{
      alg: 'SHA-256',
      content: createHash('sha256').update(readFileSync(binaries.get(arch))).digest('hex')
    }],
    purl: new PackageURL('generic', null, 'kelo-ci-sbom', opts.version, { arch }).toString()
  })
  dependencies.push({ ref, dependsOn: [...used].sort() })
}

const components = [...libraries.values()]
  .sort((a, b) => (a.purl < b.purl ? -1 : a.purl > b.purl ? 1 : 0))
  .map(({ row, purl, roles, packages }) => {
    const component = {
      type: roles.size === 1 && roles.has('compiler') ? 'application' : 'library',
      'bom-ref': purl,
      name: row.source,
      version: row.sourceVersion,
      description: [...roles].sort().map((r) => ROLES[r]).join('; '),
      // The compiler alone puts nothing into the binary.
      scope: roles.size === 1 && roles.has('compiler') ? 'excluded' : 'required',
      licenses: [{ expression: LICENCES[row.source] }],
      purl
    }
    if (row.dscSha256 !== '-') {
      component.externalReferences = [{
        url: row.dscUrl,
        comment: 'Debian source package description (.dsc), as the Debian archive lists it',
        type: 'distribution',
        hashes: [{ alg: 'SHA-256', content: row.dscSha256 }]
      }]
    }
    component.properties = [...packages].sort()
      .map((value) => ({ name: 'kelo:debian:package', value }))
    return component
  })
dependencies.unshift({ ref: agentRef, dependsOn: binaryComponents.map((c) => c['bom-ref']) })
for (const purl of [...libraries.keys()].sort()) dependencies.push({ ref: purl, dependsOn: [] })

const bom = {
  bomFormat: 'CycloneDX',
  specVersion: '1.5',
  serialNumber: `urn:uuid:${uuid5(`kelo-ci-sbom ${opts.version} ${opts.commit}`)}`,
  version: 1,
  metadata: {
    timestamp: new Date(Number(opts.epoch) * 1000).toISOString().replace('.000Z', 'Z'),
    component: {
      type: 'application',
      'bom-ref': agentRef,
      name: 'kelo-ci-sbom',
      version: opts.version,
      description: 'CI agent that sends the resolved Gradle dependency graphs of a repository ' +
        'to the KELO Gateway',
      purl: new PackageURL('generic', null, 'kelo-ci-sbom', opts.version).toString(),
      components: binaryComponents,
      properties: [{ name: 'kelo:git:commit', value: opts.commit }]
    }
  },
  components,
  dependencies
}
process.stdout.write(JSON.stringify(bom, null, 2) + '\n')
