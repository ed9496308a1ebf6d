$helper_version = "helper v1"
puts "loaded #{$helper_version}"
