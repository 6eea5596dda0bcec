#!/usr/bin/env bash
# Download and digest throughput of the transfer layer against curl, sha512sum and
# openssl, on the same file served by nginx from 127.0.0.1, with peak memory, for each
# size given. The file is settled first (synced, fetched once untimed); then each round
# runs every step once, ours right after the tool it is compared with, each after a sync
# so that no step pays for the write-back of the one before. Prints the median of the
# rounds and the median of the per-round time ratios (ours / tool; below 1 is faster).
#   bench/transfer_throughput.sh [SIZE...]     sizes as head -c takes them; default 64M 1G
#   TALVO_BENCH_ROUNDS=N                       rounds per size; default 5
# Needs a build with -DTALVO_BUILD_BENCHMARKS=ON in build/ (scripts/setup makes one).
set -euo pipefail
cd "$(dirname "$0")/.."
bench="build/bench/transfer_throughput_bench"
[ -x "$bench" ] || { echo "build $bench first (TALVO_BUILD_BENCHMARKS=ON)" >&2; exit 2; }
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(64M 1G)
rounds="${TALVO_BENCH_ROUNDS:-5}"

work="$(mktemp -d)"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkdir -p "$work/www" "$work/tmp"
# nginx started by root serves as nobody.
chmod 755 "$work" "$work/www"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events {}
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.05
done

# Runs a command with its output discarded; prints its wall seconds and peak resident KiB.
measure() {
  local start end
  start="$(date +%s%N)"
  /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null
  end="$(date +%s%N)"
  echo "$(( (end - start) / 1000 )) $(cat "$work/time")" | awk '{ printf "%.6f %d\n", $1 / 1e6, $2 }'
}

# The median wall seconds of a digest tool on an empty file: the start of its process,
# which the benchmark's own timing of DigestAsync does not count either.
startup() {
  : >"$work/empty"
  for _ in 1 2 3 4 5; do measure "$@" "$work/empty"; done | sort -n | sed -n 3p | cut -d' ' -f1
}

# One step of the bench program; prints its seconds (the benchmark's own timing of the
# call), peak resident KiB and label.
ours() {
  TALVO_BENCH_URL="$url" TALVO_BENCH_SIZE="$bytes" TALVO_BENCH_FILE="$work/ours.bin" \
    /usr/bin/time -f "%M" -o "$work/time" \
    "$bench" --benchmark_filter="^$1/" --benchmark_format=json \
    --benchmark_out="$work/ours.json" >/dev/null
  python3 - "$work/ours.json" "$(cat "$work/time")" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))["benchmarks"][0]
if run.get("error_occurred"):
    sys.exit(f"{run['name']}: {run.get('error_message', 'failed')}")
print(run["real_time"] / 1000, sys.argv[2], run.get("label", "-"))
PY
}

digest_of() { "$@" | cut -d" " -f1; }

sha_start="$(startup sha512sum)"
ssl_start="$(startup openssl dgst -sha512)"
echo "start-up taken off the digest tools' times: sha512sum ${sha_start}s, openssl ${ssl_start}s"
printf '%-6s %-22s %10s %10s %10s\n' size step "median s" "MiB/s" "peak MiB"
for size in "${sizes[@]}"; do
  head -c "$size" /dev/urandom >"$work/www/file.bin"
  bytes="$(stat -c %s "$work/www/file.bin")"
  url="http://127.0.0.1:$port/file.bin"
  sync
  curl -sf -o /dev/null "$url"
  reference_digest="$(digest_of sha512sum "$work/www/file.bin")"
  : >"$work/rounds"
  for _ in $(seq "$rounds"); do
    rm -f "$work/reference.bin" "$work/ours.bin"
    sync
    # curl's own time of the transfer, like the benchmark's of DownloadAsync.
    curl_s="$(/usr/bin/time -f "%M" -o "$work/time" \
      curl -sf -o "$work/reference.bin" -w '%{time_total}' "$url")"
    curl_k="$(cat "$work/time")"
    sync
    step="$(ours Download)"; read -r dl_s dl_k _ <<<"$step"
    sync
    step="$(measure sha512sum "$work/reference.bin")"; read -r sha_s sha_k <<<"$step"
    step="$(measure openssl dgst -sha512 "$work/reference.bin")"; read -r ssl_s ssl_k <<<"$step"
    step="$(ours Digest)"; read -r dg_s dg_k ours_digest <<<"$step"
    for digest in "$(digest_of sha512sum "$work/reference.bin")" \
                  "$(digest_of openssl dgst -sha512 -r "$work/reference.bin")" "$ours_digest"; do
      [ "$digest" = "$reference_digest" ] || { echo "digests differ" >&2; exit 1; }
    done
    echo "$curl_s $curl_k $dl_s $dl_k $sha_s $sha_k $ssl_s $ssl_k $dg_s $dg_k" >>"$work/rounds"
  done
  python3 - "$size" "$bytes" "$work/rounds" "$sha_start" "$ssl_start" <<'PY'
import statistics, sys
size, total, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
start = {"sha512sum": float(sys.argv[4]), "openssl dgst -sha512": float(sys.argv[5])}
rows = [[float(x) for x in line.split()] for line in open(path)]
steps = ["curl -o", "DownloadAsync", "sha512sum", "openssl dgst -sha512", "DigestAsync(SHA512)"]
seconds = {s: [max(r[2 * i] - start.get(s, 0.0), 1e-6) for r in rows]
           for i, s in enumerate(steps)}
peak = {s: max(r[2 * i + 1] for r in rows) / 1024 for i, s in enumerate(steps)}
for step in steps:
    median = statistics.median(seconds[step])
    print(f"{size:<6} {step:<22} {median:10.3f} {total / median / 1048576:10.0f}"
          f" {peak[step]:10.0f}")
for ours, tool in (("DownloadAsync", "curl -o"), ("DigestAsync(SHA512)", "sha512sum"),
                   ("DigestAsync(SHA512)", "openssl dgst -sha512")):
    ratios = [a / b for a, b in zip(seconds[ours], seconds[tool])]
    each = " ".join(f"{r:.2f}" for r in ratios)
    print(f"{size:<6} {ours} / {tool}: median time ratio {statistics.median(ratios):.2f}"
          f" (rounds: {each})")
PY
done
