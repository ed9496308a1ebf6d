def x
  (
end
