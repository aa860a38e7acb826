# shellcheck shell=bash disable=SC2154,SC2034
# Shared by bench/compare, bench/scaling and bench/all: sourced, not run.
#
# Whole-run timing of blockmotion beside ffmpeg's mestimate filter over the same raw
# frames: frame caches decoded from the camera footage, the timed runs, the medians.
# The caller sets bm_prog (its own name for messages) before sourcing.

bm_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bm_die() {
    echo "$bm_prog: $*" >&2
    exit 1
}

# bm_need_tools CMD:PACKAGE ...: every command must be there (a path is checked as a file);
# otherwise names the Debian packages that bring the missing ones and exits 1.
bm_need_tools() {
    local t cmd pkg missing=()
    for t in "$@"; do
        cmd=${t%%:*}
        pkg=${t#*:}
        if [[ $cmd == /* ]]; then
            [[ -x $cmd ]] || missing+=("$pkg")
        else
            command -v "$cmd" >/dev/null 2>&1 || missing+=("$pkg")
        fi
    done
    if ((${#missing[@]})); then
        echo "$bm_prog: missing tools; install the Debian packages: $(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')" >&2
        exit 1
    fi
}

bm_need_common_tools() {
    bm_need_tools ffmpeg:ffmpeg ffprobe:ffmpeg /usr/bin/time:time awk:mawk date:coreutils \
        split:coreutils mktemp:coreutils
}

bm_positive() { [[ $1 =~ ^[0-9]+$ ]] && (($1 > 0)); }

# bm_build_dir DIR: the build folder as an absolute path, with blockmotion in it.
bm_build_dir() {
    local dir=$1
    [[ $dir == /* ]] || dir=$PWD/$dir
    [[ -x $dir/blockmotion ]] || bm_die "no blockmotion in $dir; build it first, e.g.
  cmake --preset default && cmake --build build/default
or name another build folder with --build DIR"
    (cd "$dir" && pwd)
}

# bm_abs PATH: PATH made absolute against the current folder (need not exist).
bm_abs() { if [[ $1 == /* ]]; then echo "$1"; else echo "$PWD/$1"; fi; }

# bm_find_stream NAME DATA: NAME as a path, or as a stream of DATA/streams (a file name
# or its first word, e.g. "foreman" for foreman_352x288_300.264).
bm_find_stream() {
    local name=$1 data=$2 f
    if [[ -f $name ]]; then
        bm_abs "$name"
        return
    fi
    for f in "$data/streams/$name" "$data/streams/${name}"_*; do
        if [[ -f $f ]]; then
            bm_abs "$f"
            return
        fi
    done
    bm_die "no stream $name (nor in $data/streams); name one with --stream FILE or the data folder with --data DIR"
}

# bm_stream_info STREAM: sets bm_stem, bm_width, bm_height from the stream's name
# (STEM_WxH_....) or, failing that, from ffprobe.
bm_stream_info() {
    local base size
    base=$(basename "$1")
    bm_stem=${base%%_*}
    bm_stem=${bm_stem%%.*}
    if [[ $base =~ _([0-9]+)x([0-9]+)[_.] ]]; then
        bm_width=${BASH_REMATCH[1]}
        bm_height=${BASH_REMATCH[2]}
    else
        size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$1") ||
            bm_die "ffprobe cannot read $1"
        bm_width=${size%x*}
        bm_height=${size#*x}
    fi
}

# bm_count_frames DIR STEM BYTES: the number of frames STEM.000, STEM.001, ... of BYTES
# each in DIR, counted up to the first one missing; dies at one of another size.
bm_count_frames() {
    local dir=$1 stem=$2 bytes=$3 n=0 f size
    while :; do
        f=$(printf '%s/%s.%03d' "$dir" "$stem" "$n")
        [[ -f $f ]] || break
        size=$(stat -c %s "$f")
        ((size == bytes)) || bm_die "$f holds $size bytes, a frame is $bytes"
        n=$((n + 1))
    done
    echo "$n"
}

# bm_decode STREAM DIR STEM NEED DATA: decodes STREAM into DIR/STEM.NNN with the data's
# decode-frames, unless DIR already holds NEED frames (0: the whole stream). DIR/.decoded
# keeps "FRAMES WHOLE" (WHOLE 1 when the stream had no more).
bm_decode() {
    local stream=$1 dir=$2 stem=$3 need=$4 data=$5 have=0 whole=0 n
    if [[ -f $dir/.decoded ]]; then
        read -r have whole <"$dir/.decoded" || true
        if [[ $whole == 1 ]] || ((need > 0 && have >= need)); then
            return 0
        fi
    fi
    [[ -x $data/decode-frames ]] || bm_die "no $data/decode-frames; name the data folder with --data DIR"
    echo "$bm_prog: decoding $(basename "$stream") into $dir" >&2
    mkdir -p "$dir"
    rm -f "$dir/.decoded"
    if ((need > 0)); then
        "$data/decode-frames" "$stream" "$dir" "$stem" "$need" >/dev/null || bm_die "decode-frames failed on $stream"
    else
        "$data/decode-frames" "$stream" "$dir" "$stem" >/dev/null || bm_die "decode-frames failed on $stream"
    fi
    n=$(bm_count_frames "$dir" "$stem" $((bm_width * bm_height))) || exit 1
    if ((need == 0 || n < need)); then whole=1; else whole=0; fi
    echo "$n $whole" >"$dir/.decoded"
}

# bm_upscale SRCDIR STEM W H DSTDIR W2 H2 COUNT: the first COUNT frames of SRCDIR scaled to
# W2 x H2 by ffmpeg (bicubic), as DSTDIR/STEM.NNN; reused when DSTDIR holds as many.
bm_upscale() {
    local src=$1 stem=$2 w=$3 h=$4 dst=$5 w2=$6 h2=$7 count=$8 have=0 whole i
    if [[ -f $dst/.decoded ]]; then
        read -r have whole <"$dst/.decoded" || true
        ((have >= count)) && return 0
    fi
    echo "$bm_prog: scaling $count frames of $src to ${w2}x${h2} into $dst" >&2
    mkdir -p "$dst"
    rm -f "$dst/.decoded"
    for ((i = 0; i < count; i++)); do printf '%s/%s.%03d\n' "$src" "$stem" "$i"; done | xargs cat |
        ffmpeg -v error -nostdin -f rawvideo -pix_fmt gray -s "${w}x${h}" -i - -vf "scale=$w2:$h2" \
            -c:v rawvideo -pix_fmt gray -f image2 -start_number 0 "$dst/$stem.%03d" -y ||
        bm_die "ffmpeg could not scale the frames of $src"
    have=$(bm_count_frames "$dst" "$stem" $((w2 * h2))) || exit 1
    echo "$have 0" >"$dst/.decoded"
}

# bm_tile SRCDIR STEM W H DSTDIR COUNT: the first COUNT frames of SRCDIR, each laid 2 x 2
# beside itself by ffmpeg (hstack, vstack) into a frame of 2W x 2H, as DSTDIR/STEM.NNN:
# every quadrant keeps the footage's own detail and motion, where scaling up would smooth
# them. Reused when DSTDIR holds as many.
bm_tile() {
    local src=$1 stem=$2 w=$3 h=$4 dst=$5 count=$6 have=0 whole i
    if [[ -f $dst/.decoded ]]; then
        read -r have whole <"$dst/.decoded" || true
        ((have >= count)) && return 0
    fi
    echo "$bm_prog: tiling $count frames of $src 2 x 2 into $dst" >&2
    mkdir -p "$dst"
    rm -f "$dst/.decoded"
    for ((i = 0; i < count; i++)); do printf '%s/%s.%03d\n' "$src" "$stem" "$i"; done | xargs cat |
        ffmpeg -v error -nostdin -f rawvideo -pix_fmt gray -s "${w}x${h}" -i - \
            -filter_complex '[0]split=4[a][b][c][d];[a][b]hstack[top];[c][d]hstack[bottom];[top][bottom]vstack' \
            -c:v rawvideo -pix_fmt gray -f image2 -start_number 0 "$dst/$stem.%03d" -y ||
        bm_die "ffmpeg could not tile the frames of $src"
    have=$(bm_count_frames "$dst" "$stem" $((w * h * 4))) || exit 1
    echo "$have 0" >"$dst/.decoded"
}

bm_work=
bm_cleanup() { [[ -n $bm_work && -d $bm_work ]] && rm -rf "$bm_work"; }
trap bm_cleanup EXIT
trap 'exit 130' INT TERM

# bm_time_run OUT -- CMD...: runs CMD once (stdout to /dev/null) and appends
# "WALL_MS PEAK_KB" to OUT; stops everything when CMD fails.
bm_time_run() {
    local out=$1 t0 t1 rc
    shift 2
    t0=$(date +%s%N)
    /usr/bin/time -f %M -o "$bm_work/mem" "$@" >/dev/null 2>"$bm_work/err"
    rc=$?
    t1=$(date +%s%N)
    if ((rc != 0)); then
        cat "$bm_work/err" >&2
        bm_die "failed (status $rc): $*"
    fi
    echo "$(((t1 - t0) / 1000)) $(tail -n 1 "$bm_work/mem")" | awk '{ printf "%.3f %s\n", $1 / 1000, $2 }' >>"$out"
}

# bm_stats FILE DIVISOR: "MEDIAN MIN MAX PEAK_MB MEDIAN_RUN_MS" of the runs in FILE
# ("WALL_MS PEAK_KB" lines), the times divided by DIVISOR.
bm_stats() {
    sort -n -k1,1 "$1" | awk -v d="$2" '
        { t[NR] = $1; if ($2 > kb) kb = $2 }
        END {
            m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
            printf "%.3f %.3f %.3f %.1f %.1f\n", m / d, t[1] / d, t[NR] / d, kb / 1024, m
        }'
}

bm_tsv_header='label	stem	width	height	frames	block	range	tool	method	unit	runs	median_ms	min_ms	max_ms	ratio	peak_mb	median_run_ms	load_before	load_after	nproc'

# bm_load: the machine's load averages over 1, 5 and 15 minutes, e.g. "0.52 0.61 0.70";
# "?" where /proc/loadavg cannot be read.
bm_load() {
    local one five fifteen rest
    if read -r one five fifteen rest </proc/loadavg 2>/dev/null; then
        echo "$one $five $fifteen"
    else
        echo "?"
    fi
}

# bm_measure: times blockmotion and ffmpeg mestimate, alternating, over the same frames.
# Reads: bm_bin (build folder), fr_dir fr_stem fr_width fr_height fr_count (frames 0 to
# count-1 of fr_dir/fr_stem.NNN), m_block m_range m_runs m_methods (mestimate methods,
# "null" for ffmpeg reading the frames through no filter), m_label, m_tsv (a file to
# append rows to, or empty), m_quiet (1: no table on stdout).
bm_measure() {
    local frames=$fr_count w=$fr_width h=$fr_height b=$m_block r=$m_range
    local methods=() m tool i f stats row ratio bm_median
    local old_pwd=$PWD
    for m in $m_methods; do
        if [[ $m != null ]] && ((b < 8 || r < 4)); then
            echo "$bm_prog: ffmpeg mestimate takes no block below 8 nor range below 4: $m left out at block $b, range $r" >&2
            continue
        fi
        methods+=("$m")
    done

    bm_work=$(mktemp -d "${TMPDIR:-/tmp}/blockmotion-bench.XXXXXX")
    # threads 1: without it the program takes a thread for each processor, and the
    # comparison is of single-threaded programs.
    cat >"$bm_work/videorc.bench" <<EOF
source $fr_dir/
destination out/
sequence $fr_stem
output mv
from 0
to $((frames - 1))
type 1
width $w
height $h
block $b
range $r
threads 1
EOF
    local list=()
    for ((i = 0; i < frames; i++)); do list+=("$(printf '%s/%s.%03d' "$fr_dir" "$fr_stem" "$i")"); done
    if ((${#methods[@]})); then
        cat "${list[@]}" >"$bm_work/frames.raw"
    else
        cat "${list[@]}" >/dev/null # into the page cache, as the concatenation does
    fi

    cd "$bm_work" || bm_die "cannot enter $bm_work"
    # Other work on the machine slows every program: the load beside each measurement
    # tells a regression from a busy machine.
    local load_before load_after cores
    load_before=$(bm_load)
    cores=$(nproc 2>/dev/null || echo '?')
    local bm_cmd=("$bm_bin/blockmotion" bench) ff_args=()
    ff_cmd() { # sets ff_args to the ffmpeg command line for method $1
        local filter=mestimate=method=$1:mb_size=$b:search_param=$r
        [[ $1 == null ]] && filter=null
        ff_args=(ffmpeg -v error -nostdin -threads 1 -filter_threads 1 -f rawvideo -pix_fmt gray
            -s "${w}x${h}" -i frames.raw -vf "$filter" -f null -)
    }
    # One untimed run of each program first: shared libraries and frames in memory.
    bm_time_run "$bm_work/warm" -- "${bm_cmd[@]}"
    if ((${#methods[@]})); then
        ff_cmd null
        bm_time_run "$bm_work/warm" -- "${ff_args[@]}"
    fi
    for ((i = 1; i <= m_runs; i++)); do
        bm_time_run "$bm_work/times.blockmotion" -- "${bm_cmd[@]}"
        for m in "${methods[@]}"; do
            ff_cmd "$m"
            bm_time_run "$bm_work/times.$m" -- "${ff_args[@]}"
        done
    done
    cd "$old_pwd" || true
    load_after=$(bm_load)

    stats=$(bm_stats "$bm_work/times.blockmotion" "$frames")
    bm_median=${stats%% *}
    local rows=()
    rows+=("blockmotion	-	per frame	$stats")
    for m in "${methods[@]}"; do
        if [[ $m == null ]]; then
            rows+=("ffmpeg	$m	per frame	$(bm_stats "$bm_work/times.$m" "$frames")")
        else
            rows+=("ffmpeg	$m	per direction	$(bm_stats "$bm_work/times.$m" $((frames * 2)))")
        fi
    done

    if [[ -n ${m_tsv:-} ]]; then
        [[ -s $m_tsv ]] || echo "$bm_tsv_header" >"$m_tsv"
    fi
    if [[ ${m_quiet:-0} != 1 ]]; then
        echo
        echo "$m_label: $fr_stem ${w}x${h}, $frames frames, block $b, range $r; $m_runs alternating runs of each"
        echo "load averages (1, 5, 15 min) before: $load_before, after: $load_after; $cores processors"
        printf '%-22s %-14s %10s %10s %10s %12s %9s\n' tool unit "median ms" "min ms" "max ms" "/ blockm." "peak MB"
    fi
    for row in "${rows[@]}"; do
        IFS=$'\t' read -r tool m unit stats <<<"$row"
        read -r med mn mx mb run <<<"$stats"
        ratio=$(awk -v a="$med" -v c="$bm_median" 'BEGIN { printf "%.2f", a / c }')
        if [[ ${m_quiet:-0} != 1 ]]; then
            local name=$tool
            [[ $m != - ]] && name="ffmpeg mestimate $m"
            [[ $m == null ]] && name="ffmpeg, no filter"
            printf '%-22s %-14s %10.2f %10.2f %10.2f %11sx %9.1f\n' "$name" "$unit" "$med" "$mn" "$mx" "$ratio" "$mb"
        fi
        if [[ -n ${m_tsv:-} ]]; then
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$m_label" "$fr_stem" "$w" "$h" "$frames" \
                "$b" "$r" "$tool" "$m" "$unit" "$m_runs" "$med" "$mn" "$mx" "$ratio" "$mb" "$run" \
                "$load_before" "$load_after" "$cores" >>"$m_tsv"
        fi
    done
    rm -rf "$bm_work"
    bm_work=
}
