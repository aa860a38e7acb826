# Refused before any frame: nothing written.
[ "$(ls)" = "$(printf '%s\n' tiny.0 tiny.1 truth.csv videorc.t)" ]
