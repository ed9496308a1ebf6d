# stand-in for the mixin that gives a game class an args accessor and its shortcuts
module AttrKEX
end
