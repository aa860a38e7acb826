for t in 0 1 2 3; do yes "tiny.$t" | head -c 64 > tiny.$t; done
mkdir tiny.2.flo
