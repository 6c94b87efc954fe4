# NOX::Runtime::AutoTest: while developing, test files under "tests/" whose
# modification time changed are run automatically. Every 60 global ticks the
# runner lists the test files, runs the changed ones through NOX::Tests and
# records the new times. Simulation thread.
module NOX
  class Runtime
    module AutoTest
      AUTO_TEST_DIRECTORY = "tests"

      def tick_autotest
        return nil if @production || @no_tick
        return nil unless Kernel.global_tick_count > 0 && Kernel.global_tick_count % 60 == 0
        @autotest_mtimes ||= {}
        changed = []
        auto_test_files.each do |path|
          mtime = @ffi_file.mtime(path)
          previous = @autotest_mtimes[path]
          @autotest_mtimes[path] = mtime
          changed << path if previous && previous != mtime
        end
        changed.each { |path| run_auto_test(path) }
        nil
      end

      def auto_test_files
        (@ffi_file.list(AUTO_TEST_DIRECTORY) || [])
          .select { |name| name.end_with?("_test.rb") || name.end_with?("_tests.rb") }
          .map { |name| "#{AUTO_TEST_DIRECTORY}/#{name}" }
      end

      # Loads the file now (it only defines test methods) and runs the suite.
      def run_auto_test(path)
        source = @ffi_file.read(path) || ""
        diagnostic = @ffi_mrb.parse(source)
        if diagnostic != "Syntax OK"
          log_error "** Failed to load #{path}.\n#{diagnostic}\n\n"
          return nil
        end
        @ffi_mrb.eval(source)
        # Tests get an args object of their own: the running game's state
        # and outputs stay untouched.
        @tests.start(NOX::Args.new(self, @recording))
      rescue Exception => e
        log_error "* ERROR: Running the tests in =#{path}= failed.\n#{e}"
        nil
      end
    end
  end
end
