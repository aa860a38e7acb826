# an argument of 150 characters names videorc.<argument>
printf 'width 8\n' > "videorc.$(printf '0123456789%.0s' {1..15})"
