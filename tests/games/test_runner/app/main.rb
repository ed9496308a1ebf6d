def tick args
end

def helper_taking_one value
  value
end
