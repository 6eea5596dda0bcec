#!/usr/bin/env bash
# Download and digest throughput of the transfer layer against curl and sha512sum, on the
# same file served by nginx from 127.0.0.1, with peak memory, for each size given.
#   bench/transfer_throughput.sh [SIZE...]     sizes as head -c takes them; default 64M 1G
# Needs a build with -DTALVO_BUILD_BENCHMARKS=ON in build/ (scripts/setup makes one).
set -euo pipefail
cd "$(dirname "$0")/.."
bench="build/bench/transfer_throughput_bench"
[ -x "$bench" ] || { echo "build $bench first (TALVO_BUILD_BENCHMARKS=ON)" >&2; exit 2; }
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(64M 1G)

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

# Seconds and peak resident MiB of one command, from /usr/bin/time.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  read -r seconds kib <"$work/time"
  echo "$seconds $((kib / 1024))"
}
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0 ? b / s / 1048576 : 0) }'; }

printf '%-6s %-22s %10s %10s %10s\n' size step seconds "MiB/s" "peak MiB"
for size in "${sizes[@]}"; do
  head -c "$size" /dev/urandom >"$work/www/file.bin"
  bytes="$(stat -c %s "$work/www/file.bin")"
  url="http://127.0.0.1:$port/file.bin"

  read -r curl_s curl_m < <(measure curl -s -o "$work/reference.bin" "$url")
  read -r sum_s sum_m < <(measure sha512sum "$work/reference.bin")
  reference_digest="$(sha512sum "$work/reference.bin" | cut -d' ' -f1)"
  rm -f "$work/reference.bin"

  TALVO_BENCH_URL="$url" TALVO_BENCH_SIZE="$bytes" TALVO_BENCH_FILE="$work/ours.bin" \
    /usr/bin/time -f "%M" -o "$work/time" \
    "$bench" --benchmark_format=json --benchmark_out="$work/ours.json" >/dev/null
  ours_m=$(( $(cat "$work/time") / 1024 ))
  read -r dl_s dg_s ours_digest < <(python3 - "$work/ours.json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
print(runs["Download"]["real_time"] / 1000, runs["Digest"]["real_time"] / 1000, runs["Digest"]["label"])
PY
)
  rm -f "$work/ours.bin"
  [ "$ours_digest" = "$reference_digest" ] || { echo "digests differ" >&2; exit 1; }

  printf '%-6s %-22s %10.2f %10s %10s\n' "$size" "curl -o" "$curl_s" "$(rate "$bytes" "$curl_s")" "$curl_m"
  printf '%-6s %-22s %10.2f %10s %10s\n' "$size" "DownloadAsync" "$dl_s" "$(rate "$bytes" "$dl_s")" "$ours_m"
  printf '%-6s %-22s %10.2f %10s %10s\n' "$size" "sha512sum" "$sum_s" "$(rate "$bytes" "$sum_s")" "$sum_m"
  printf '%-6s %-22s %10.2f %10s %10s\n' "$size" "DigestAsync(SHA512)" "$dg_s" "$(rate "$bytes" "$dg_s")" "$ours_m"
done
echo "peak MiB of DownloadAsync and DigestAsync: the one bench process that runs both"
