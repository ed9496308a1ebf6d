# The file the source search looks into.
def searched_helper
  x = 1 # the search finds target_marker_xyz
  # spaced  out
end
