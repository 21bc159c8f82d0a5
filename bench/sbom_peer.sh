#!/usr/bin/env bash
# The agent's SBOM beside another CycloneDX generator's, on the same builds. Per build, each
# tool runs once on a fresh copy of it: the agent as a dry run in build mode (nothing is sent;
# its SBOM kept with KELO_OUTPUT_DIR), the other tool as PEER_COMMAND with the copy as its working
# directory and $OUT as the file it must write. Prints each tool's wall time and what its SBOM
# holds: components, those with a purl, the build's own projects (the agent's under
# metadata.component.components; the other's as components whose purl names a project of the
# build), dependency relations, hashes and licences; then the purls each has that the other lacks,
# and the agent's time for its SBOM (hashing the artifact files included) against its graph stage.
# Usage: PEER_COMMAND='cdxgen -t gradle -o "$OUT" .' bench/sbom_peer.sh AGENT WORKDIR BUILD...
#   AGENT: the agent's binary; WORKDIR: prepared real builds, one directory per build.
# KELO_EXCLUDE_PATHS, when set, is passed to the agent.
set -euo pipefail
cd "$(dirname "$0")/.."
agent=$(readlink -f "${1:?usage: PEER_COMMAND=... $0 AGENT WORKDIR BUILD...}")
workdir=$(readlink -f "${2:?usage: PEER_COMMAND=... $0 AGENT WORKDIR BUILD...}")
shift 2
[ -n "${PEER_COMMAND:-}" ] || { echo "set PEER_COMMAND: the command line of the other generator, which writes the file named by OUT" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kelo-peer-XXXXXX")
trap 'rm -rf "$work"' EXIT

ms_now() { date +%s%3N; }

for b in "$@"; do
  echo "-- $b" >&2
  mkdir -p "$work/$b"
  cp -a "$workdir/$b" "$work/$b/agent"
  start=$(ms_now)
  (cd "$work/$b/agent" && env KELO_DRY_RUN=true KELO_GENERIC_CI=1 KELO_GRADLE_MODE=build KELO_CI_SBOM_DEBUG=1 \
    KELO_OUTPUT_DIR="$work/$b/agent-out" KELO_EXCLUDE_PATHS="${KELO_EXCLUDE_PATHS:-}" \
    "$agent" >"$work/$b/agent.log" 2>&1) || echo "$b: the agent exited $?" >&2
  echo $(($(ms_now) - start)) >"$work/$b/agent.ms"
  rm -rf "$work/$b/agent"

  cp -a "$workdir/$b" "$work/$b/peer"
  start=$(ms_now)
  (cd "$work/$b/peer" && OUT="$work/$b/peer.json" bash -c "$PEER_COMMAND" >"$work/$b/peer.log" 2>&1) ||
    echo "$b: the other generator exited $? (log: tail of $work/$b/peer.log below)" >&2
  echo $(($(ms_now) - start)) >"$work/$b/peer.ms"
  [ -s "$work/$b/peer.json" ] || tail -5 "$work/$b/peer.log" >&2
  rm -rf "$work/$b/peer"
done

python3 - "$work" "$@" <<'PY'
import json, os, sys

work, builds = sys.argv[1], sys.argv[2:]

def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None

def walk(components):
    for c in components or []:
        yield c
        yield from walk(c.get("components"))

def summary(bom, own_projects=None):
    comps = list(walk(bom.get("components")))
    meta = bom.get("metadata", {}).get("component", {})
    projects = list(walk(meta.get("components")))
    purls = {c["purl"].split("?")[0] for c in comps if c.get("purl")}
    if own_projects is not None:
        # The other tool's components that stand for the build's own projects.
        projects = [c for c in comps if c.get("purl", "").split("?")[0] in own_projects]
    relations = sum(len(d.get("dependsOn", [])) for d in bom.get("dependencies", []))
    hashed = sum(1 for c in comps if c.get("hashes"))
    licensed = sum(1 for c in comps if c.get("licenses"))
    return {"components": len(comps), "purls": purls, "projects": len(projects),
            "relations": relations, "hashed": hashed, "licensed": licensed}

print("%-24s %-6s %8s %6s %6s %6s %9s %6s %6s" % (
    "build", "tool", "time s", "comps", "purls", "projs", "relations", "hashed", "licd"))
lacks = []
for b in builds:
    d = os.path.join(work, b)
    ours = load(os.path.join(d, "agent-out", "sbom.cdx.json"))
    theirs = load(os.path.join(d, "peer.json"))
    own = set()
    if ours:
        own = {c["purl"].split("?")[0] for c in
               walk(ours.get("metadata", {}).get("component", {}).get("components")) if c.get("purl")}
        root = ours.get("metadata", {}).get("component", {})
        if root.get("purl"):
            own.add(root["purl"].split("?")[0])
    rows = [("agent", ours, None), ("peer", theirs, own)]
    sums = {}
    for tool, bom, projects in rows:
        ms = int(open(os.path.join(d, tool + ".ms")).read())
        if bom is None:
            print("%-24s %-6s %8.1f %s" % (b, tool, ms / 1000, "no SBOM"))
            continue
        s = summary(bom, projects)
        sums[tool] = s
        print("%-24s %-6s %8.1f %6d %6d %6d %9d %6d %6d" % (
            b, tool, ms / 1000, s["components"], len(s["purls"]), s["projects"], s["relations"],
            s["hashed"], s["licensed"]))
    if len(sums) == 2:
        only_ours = sorted(sums["agent"]["purls"] - sums["peer"]["purls"])
        only_theirs = sorted(sums["peer"]["purls"] - sums["agent"]["purls"] - own)
        lacks.append((b, only_ours, only_theirs))
print()
print("%-24s %10s %12s %8s" % ("build", "sbom ms", "graph st s", "share"))
for b in builds:
    log = open(os.path.join(work, b, "agent.log"), errors="replace").read().splitlines()
    sbom_ms = [float(l.split("SBOM built in ")[1].split()[0]) for l in log if "SBOM built in " in l]
    stage = [float(l.split()[2]) for l in log if l.split()[:1] == ["dep-graph-generation-total"]]
    if sbom_ms and stage:
        print("%-24s %10.1f %12.1f %7.3f%%" % (b, sbom_ms[-1], stage[-1], sbom_ms[-1] / 10 / stage[-1]))
print()
for b, only_ours, only_theirs in lacks:
    print("%s: %d purls only in the agent's SBOM, %d only in the other's (its own projects aside)"
          % (b, len(only_ours), len(only_theirs)))
    for p in only_ours[:8]:
        print("    agent only: " + p)
    for p in only_theirs[:8]:
        print("    other only: " + p)
PY
