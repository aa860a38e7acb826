printf 'a' > walk.0
printf 'b' > walk.1
printf 'c' > walk.2
