# Sourced by scripts that need the development gateway. start_dev_gateway DIR TOKEN starts it on
# a free port of 127.0.0.1, recording into DIR/records; it sets gateway_pid and port, or prints
# the gateway's output and exits 1 when it does not come up. The caller stops it (gateway_pid).
start_dev_gateway() {
  local dir=$1 token=$2
  node tools/dev-gateway/server.js --record-dir "$dir/records" --token "$token" \
    >"$dir/gateway.out" 2>&1 &
  gateway_pid=$!
  port=
  for _ in $(seq 1 100); do
    port=$(head -n 1 "$dir/gateway.out" 2>/dev/null || true)
    [[ "$port" =~ ^[0-9]+$ ]] && return 0
    port=
    sleep 0.1
  done
  echo "the development gateway did not start:" >&2
  cat "$dir/gateway.out" >&2
  exit 1
}
