#!/usr/bin/env bash
# The layers of src/ and what each may include: a layer sees only itself and the layers below it,
# so that no lower layer depends on a higher one. Exits 1 naming each file and include that goes
# upwards. Tests are left out: a test may set up its unit with what a higher layer gives.
set -euo pipefail
cd "$(dirname "$0")/../src"
declare -A below=(
  [base]=""
  [config]="base"
  [record]="base"
  [ci]="base config"
  [gateway]="base config record ci"
  [gradle]="base config record ci"
  [payload]="base record"
  [sbom]="base config record ci"
  [telemetry]="base config record ci gateway"
  [app]="base config record ci gateway gradle payload sbom telemetry"
)
status=0
for layer in "${!below[@]}"; do
  allowed=" $layer ${below[$layer]} "
  while IFS=: read -r file line include; do
    dir=${include#*\"}
    dir=${dir%%/*}
    case "$allowed" in *" $dir "*) ;; *)
      echo "src/$file:$line: $layer includes $dir (${include#\#include }); a $layer unit may use only: ${below[$layer]:-nothing below it}"
      status=1 ;;
    esac
  done < <(grep -Hn '^#include "[a-z_]*/' "$layer"/*.cc "$layer"/*.h 2>/dev/null |
    grep -Ev '^[^:]*_(test|fuzz)\.cc:' || true)
done
exit "$status"
