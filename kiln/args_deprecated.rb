# Deprecated and renamed members of args: each raises with the name of its
# replacement, so an old game fails with a message that says what to change.
module NOX
  module ArgsDeprecated
    def kiln
      raise "* ERROR: ~args.kiln~ has been renamed. Use ~args.nox~ instead."
    end

    def game
      raise "* ERROR: ~args.game~ has been removed. Keep game data in ~args.state~ instead."
    end
  end
end
