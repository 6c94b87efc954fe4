# NOX::ConsoleEvaluator: evaluates console commands inside the running game.
# Local variables assigned by one command are saved and restored into the
# next, and `_` holds the previous result.
module NOX
  class ConsoleEvaluator
    # Locals of `evaluate` itself, which the evaluated text can also see.
    OWN_LOCALS = [:__command__, :__restore__, :__source__, :__name__]

    def self.evaluate(command)
      instance.evaluate(command)
    end

    def self.instance
      @instance ||= new
    end

    def locals
      @locals ||= {}
    end

    def args
      $args
    end

    def nox
      $nox
    end

    def state
      $args.state
    end

    def wizards
      $args.wizards
    end

    def docs
      Docs.docs
    end

    def search(words)
      Docs.search(words)
    end

    def docs_search(words)
      Docs.search(words)
    end

    def evaluate(__command__)
      locals[:args] ||= $args
      locals[:nox] ||= $nox
      __restore__ = locals.keys.map { |key| "#{key} = locals[:#{key}]" }.join("\n")
      __source__ = "#{__restore__}\nbegin\n_ = begin\n#{__command__}\nend\nensure\n" \
                   "local_variables.each { |__name__| locals[__name__] = eval(__name__.to_s) unless NOX::ConsoleEvaluator::OWN_LOCALS.include?(__name__) }\n" \
                   "end"
      instance_eval(__source__)
    end
  end
end
