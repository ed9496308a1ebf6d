$extra_loaded = true
