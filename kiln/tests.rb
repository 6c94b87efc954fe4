# NOX::Tests ($tests): the test runner of `--test FILE` and of the auto-test
# runner. A test is a method whose name starts with "test_", defined at the
# top level of a loaded file, taking (args, assert). Each test gets a fresh
# NOX::Assert; a test that raises (a failed assertion or any other error)
# fails, a test that asserts nothing is inconclusive. The runner logs one
# line per test and a summary "N passed, N failed" at the end.
module NOX
  class Tests
    attr_reader :passed, :failed, :inconclusive, :ran

    def initialize
      reset_results
      @ran = false
    end

    def reset_results
      @passed = []
      @failed = []
      @inconclusive = []
    end

    # True after a run in which at least one test passed and none failed.
    def passed?
      @ran && @failed.empty? && !@passed.empty?
    end

    def test_methods
      Object.instance_methods(false).map(&:to_s).select { |name| name.start_with?("test_") }.sort
    end

    def start(args = $args)
      reset_results
      @ran = true
      names = test_methods
      if names.empty?
        report "* TESTS: No test methods (named test_*) were found."
      end
      names.each { |name| run_one(name, args) }
      summary = "#{@passed.length} passed, #{@failed.length} failed"
      summary += ", #{@inconclusive.length} inconclusive" unless @inconclusive.empty?
      report summary
      @failed.empty?
    end

    def run_one(name, args)
      reset_between_tests(args)
      assert = NOX::Assert.new
      $top_level.send(name, args, assert)
      if assert.assertion_performed?
        @passed << name
        report "** PASSED: #{name}"
      else
        @inconclusive << name
        report "** INCONCLUSIVE: #{name} (no assertions)"
      end
    rescue Exception => e
      @failed << { name: name, error: e }
      backtrace = (e.backtrace || []).first(5).join("\n")
      report "** FAILED: #{name}\n#{e.message}\n#{backtrace}"
    end

    # Each test starts from an empty state and empty outputs.
    def reset_between_tests(args)
      return unless args
      args.state.clear! if args.state.respond_to?(:clear!)
      args.outputs.clear if args.outputs.respond_to?(:clear)
    end

    # Called when the --test file could not be read: the run has failed.
    def no_test_file!(file)
      reset_results
      @ran = true
      @failed << { name: "(#{file})", error: RuntimeError.new("File does not exist: #{file}") }
      report "0 passed, 1 failed"
    end

    def report(text)
      if $nox
        $nox.log_info text, "Engine"
      else
        print "#{text}\n"
      end
    end
  end
end
