#!/usr/bin/env node
// Checks CycloneDX documents against the strict CycloneDX 1.5 JSON schema (no members the
// schema does not define). Prints each document's errors; exits 1 when any is invalid.
// Usage: node validate.js FILE...
import { readFileSync } from 'node:fs'
import cdx from '@cyclonedx/cyclonedx-library'

const { Spec, Validation } = cdx
const validator = new Validation.JsonStrictValidator(Spec.Version.v1dot5)
let failed = 0
for (const file of process.argv.slice(2)) {
  const text = readFileSync(file, 'utf8')
  let errors = null
  try {
    if (JSON.parse(text).specVersion !== '1.5') errors = 'specVersion is not "1.5"'
  } catch (e) {
    errors = `not JSON: ${e.message}`
  }
  errors ??= await validator.validate(text)
  if (errors !== null) {
    failed++
    process.stderr.write(`${file}: invalid CycloneDX 1.5:\n${JSON.stringify(errors, null, 2)}\n`)
  }
}
if (process.argv.length < 3) {
  process.stderr.write('usage: node validate.js FILE...\n')
  process.exit(2)
}
process.exit(failed ? 1 : 0)
