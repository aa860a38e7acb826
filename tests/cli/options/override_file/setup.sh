for t in 0 1 2 3; do yes "walk.$t" | head -c 64 > walk.$t; done
