# The main file does not parse.
def tick args
  x = (
end
