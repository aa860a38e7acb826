yes 'tiny.0' | head -c 64 > tiny.0
yes 'tiny.1' | head -c 64 > tiny.1
