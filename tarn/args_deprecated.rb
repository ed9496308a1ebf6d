module KEX
  # Superseded names on the args object; each raises with its replacement.
  module ArgsDeprecated
    def tarn
      raise "* ERROR:\n" \
            "Args#tarn has been deprecated use Args#kex instead (just rename args.tarn to args.kex and you should be good to go).\n" \
            "\n"
    end

    def game
      raise "* ERROR:\n" \
            "Args#game has been deprecated use Args#state instead (just rename args.game to args.state and you should be good to go).\n" \
            "\n"
    end
  end
end
