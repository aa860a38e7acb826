for t in 0 1; do yes "tiny.$t" | head -c 64 > tiny.$t; done
