$broken_loaded = true
x = (
