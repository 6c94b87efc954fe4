# The runtime object: NOX::Runtime (also NOXRuntime, $nox, $runtime and
# args.nox). The engine creates one instance at boot and calls it once per
# frame (__sdl_tick__), per input event, per render pass and per hot-reload
# step. Everything here runs on the simulation thread, between frames or
# inside __sdl_tick__; no locking is needed.
#
# This file holds the constructor, the tick contract (one frame, one
# simulation step, the skip rule, before/after services, reset, pause, slow
# motion, scheduled callbacks, quitting) and the exception report. Loading
# and hot reload live in runtime/hotload.rb and runtime/async_require.rb,
# command-line switches in runtime/process_argsv.rb.
module NOX
  # Wraps the remote hot-load client so the runtime ticks it only when the
  # game's metadata enabled remote hot loading.
  class RemoteHotloadClientWrapper
    attr_reader :enabled, :client

    def initialize(enabled)
      @enabled = enabled
      @client = nil
    end

    def tick(args)
      return unless @enabled
      @client ||= NOX::RemoteHotloadClient.new
      @client.tick(args)
    end
  end

  class Runtime
    include CBridge
    include Deprecated
    include Hotload
    include FramerateDiagnostics
    include Framerate
    include Draw
    include DrawVR
    include NOX::Backup
    include RecordingControls
    include AsyncRequire
    include Autocomplete
    include Benchmark
    include SaveStateLoadState
    include TextureAtlas
    include NOX::Notify
    include ProcessARGSV
    include DownloadStbRb
    include AutoTest
    include Services

    # Receiver of the engine's HTTP client callbacks for one request. `state`
    # holds the request's progress Hash while it runs, nil afterwards.
    class HTTPCallbacks
      attr_accessor :state

      def ready(result)
        @state = result
        return nil if result.nil?
        result[:cancel] = false
        result[:response_headers] = {}
        result[:response_data] = ""
        result
      end

      def http_response_header(name, value)
        return false unless @state
        @state[:response_headers][name] = value
        !@state[:cancel]
      end

      def http_response_data(chunk)
        return false unless @state
        @state[:response_data] << chunk.to_s
        !@state[:cancel]
      end

      def http_done
        @state = nil
      end
    end

    # One request of the development HTTP server, pending until answered.
    class HTTPRequest
      attr_reader :id, :address, :method, :uri, :headers, :body,
                  :ignore_tick_count, :raw_body

      def initialize(address, method, uri, headers, body, reqcptr)
        @id = "#{Time.now.to_i}-#{100000 + rand(100000)}-#{100000 + rand(100000)}-#{100000 + rand(100000)}"
        @address = address
        @method = method
        @uri = uri
        @headers = headers || {}
        @raw_body = body
        @body = body ? strip_multipart(body) : nil
        @reqcptr = reqcptr
        @ignore_tick_count = Kernel.tick_count + 1800
      end

      def pending?
        !@reqcptr.nil?
      end

      def respond(httpcode, body = nil, headers = nil)
        reqcptr = @reqcptr
        @reqcptr = nil
        $nox.http_respond(self, reqcptr, httpcode, body, headers || {})
      end

      def reject
        respond 400, "This request was rejected, sorry.\n",
                { "Content-Type" => "text/plain; charset=utf-8" }
      end

      def serialize
        { id: @id, uri: @uri, address: @address, method: @method, headers: @headers,
          raw_body: @raw_body, body: @body }
      end

      def to_s
        "* HTTPRequest\n** id: #{@id}\n** address: #{@address}\n** method: #{@method}\n" \
        "** uri: #{@uri}\n** headers: #{@headers}\n** body: #{@body}"
      end

      def inspect
        to_s
      end

      private

      # A crude multipart unwrapping: drop boundary and disposition lines.
      # Every other byte stays, trailing line ends included.
      def strip_multipart(text)
        text.to_s.split("\n", -1).reject do |line|
          line.start_with?("--------------------------") || line.start_with?("Content-Disposition")
        end.join("\n")
      end
    end

    LOG_LEVELS = { spam: 0, debug: 1, info: 2, warn: 3, error: 4, unfiltered: 2147483646 }

    attr_reader :ffi_file, :ffi_mrb, :ffi_misc, :input_history, :recording, :console,
                :reserved_primitives, :ffi_draw, :args, :platform, :controller_config,
                :production, :logical_width, :logical_height, :device_width, :device_height,
                :binary_path, :current_framerate_render, :current_framerate_calc, :sdl_tick,
                :vrmode, :y_offset, :remote_hotload_client_wrapper, :orientation, :mouse_grab

    attr_accessor :argv, :required_files, :files_reloaded, :paused, :time_per_tick,
                  :reloaded_files, :scheduled_callbacks, :suppress_hotload, :suppress_mailbox,
                  :reload_list_history, :simulation_speed

    # Also readable: the pieces tests and tools look at.
    attr_reader :seed, :load_status, :slowmo_factor, :api, :tests, :http_requests,
                :last_tick_exception_global_at, :exception_occured

    # The args.audio Hash, walked by the audio engine every frame.
    def audio
      @args.nil? ? nil : @args.audio
    end

    def initialize(platform, production, vrmode, logical_width, logical_height, argv,
                   binary_path, y_offset, orientation, remote_hotload_enabled)
      init_identity_and_flags platform, production, vrmode, argv, binary_path,
                              remote_hotload_enabled
      init_engine_objects orientation, logical_width, logical_height
      init_reload_surviving_collections
      init_owned_pieces
      init_release_mode
      init_run_fields y_offset, remote_hotload_enabled
      warn_about_dev_mode
      init_services_and_reset
      claim_free_globals
      register_server_cvars
    end

    # The constructor's parts, in the order it runs them.

    def init_identity_and_flags(platform, production, vrmode, argv, binary_path,
                                remote_hotload_enabled)
      $nox = self if $nox.nil?
      $runtime = self if $runtime.nil?
      @binary_path = binary_path.to_s.strip
      @log_level = :on
      @platform = platform
      @production = production
      @remote_hotload_enabled = remote_hotload_enabled
      @vrmode = vrmode
      @argv = argv.to_s.strip
    end

    # The engine's FFI objects and the device and logical sizes.
    def init_engine_objects(orientation, logical_width, logical_height)
      @ffi_file = FFI::File.new
      @ffi_misc = FFI::Misc.new
      @ffi_mrb = FFI::MRB.new
      @ffi_draw = FFI::Draw.new
      @orientation = orientation
      device_size = @ffi_misc.respond_to?(:device_size) ? @ffi_misc.device_size : []
      device_size = [] unless device_size.is_a?(Array)
      @device_width = device_size[0]
      @device_height = device_size[1]
      @logical_width = logical_width
      @logical_height = logical_height
    end

    # Collections that survive a reload of this file.
    def init_reload_surviving_collections
      @required_files ||= []
      @files_reloaded ||= []
      @reloaded_files ||= []
      @reserved_primitives ||= []
      @key_up_queue = []
      @replay_autoload_check_ran = false
    end

    # The pieces of the layer the runtime owns.
    def init_owned_pieces
      @recording = NOX::Recording.new(self)
      @console = NOX::Console.new
      @tests = NOX::Tests.new
      @args = NOX::Args.new(self, @recording)
      @quit_requested = false
      @exit_status = 0
    end

    # Release mode: the engine's sources are not beside the game.
    def init_release_mode
      top_level_source = @ffi_file.read("kiln/top_level.rb")
      @rcb_release_mode = top_level_source.nil? || top_level_source.strip.empty?
    end

    # Per-run fields.
    def init_run_fields(y_offset, remote_hotload_enabled)
      @sound_queue = []
      @legacy_sound_index = 0
      @scheduled_callbacks = {}
      @http_requests = []
      @controller_config = NOX::Controller::Config.new(self)
      @slowmo_factor = 1
      @load_status = :marrowlark_started
      @cursor_shown = true
      @current_framerate_calc = 60
      @current_framerate_render = 60
      @current_touch_count = 0
      @mouse_grab = 0
      @y_offset = y_offset
      @simulation_speed = 1
      @is_resetting = false
      @last_reset_global_at = -1
      @paused = false
      @remote_hotload_client_wrapper = NOX::RemoteHotloadClientWrapper.new(remote_hotload_enabled)
    end

    def warn_about_dev_mode
      return if @rcb_release_mode
      $warn_array_primitives = true
      log_warn "WARNING: YOU ARE IN AN UNOPTIMIZED DEV MODE.", "Engine"
    end

    # Services, then a first reset.
    def init_services_and_reset
      @api = NOX::Api.new
      hotload_init
      framerate_init
      async_require_init
      __reset__
    end

    # Globals a game may already have claimed keep the game's value.
    def claim_free_globals
      $recording = @recording if $recording.nil?
      $replay = NOX::Replay if $replay.nil?
      $console = @console if $console.nil?
      $args = @args if $args.nil?
      $state = @args.state if $state.nil?
      $grid = @args.grid if $grid.nil?
      $geometry = NOX::Geometry if $geometry.nil?
      $tests = @tests if $tests.nil?
      $wizards = @args.wizards if $wizards.nil?
      $fn = NOX::Fn if $fn.nil?
      $api = @api if $api.nil?
      $layout = @args.layout if $layout.nil?
      $log = NOX::Log if $log.nil?
      $cvars = @args.cvars if $cvars.nil?
      $inputs = @args.inputs if $inputs.nil?
      $outputs = @args.outputs if $outputs.nil?
      $audio = @args.audio if $audio.nil?
      $nil_punning_disabled = false
    end

    # The development server's settings.
    def register_server_cvars
      @ffi_misc.cvar_register "devserver.port", "The TCP port that the dev server listens on",
                              "uint", "9001"
      @ffi_misc.cvar_register "devserver.open_to_network",
                              "Listen on every network interface instead of loopback only",
                              "bool", "false"
      @ffi_misc.cvar_register "devserver.allowed_hosts",
                              "Host names besides this machine's that dev server requests may name (comma-separated)",
                              "string", ""
      @ffi_misc.cvar_register "http.max_response_bytes",
                              "Largest HTTP response body a request accepts, in bytes (0 for no limit)",
                              "uint", "268435456"
    end

    # ---------------------------------------------------------------------
    # Logging
    # ---------------------------------------------------------------------

    def log_spam(str, subsystem = nil)
      __log__ 0, str, subsystem
    end

    def log_debug(str, subsystem = nil)
      __log__ 1, str, subsystem
    end

    def log_info(str, subsystem = nil)
      __log__ 2, str, subsystem
    end

    def log_warn(str, subsystem = nil)
      __log__ 3, str, subsystem
    end

    def log_error(str, subsystem = nil)
      __log__ 4, str, subsystem
    end

    def log_unfiltered(str, subsystem = nil)
      __log__ 2147483646, str, subsystem
    end

    def log(obj, sender = nil, subsystem = nil)
      return nil unless sender.nil? || (sender == NOX::Log && @log_level == :on)
      __log__ 2, obj, subsystem
    end

    def log_levels
      [:on, :off]
    end

    def log_level
      @log_level
    end

    def log_level=(value)
      old = @log_level
      @log_level = log_levels.include?(value) ? value : :on
      if old != @log_level
        log_info "* IMPORTANT: Log level has been changed to: [#{@log_level}] from [#{old}]."
      end
    end

    def __log__(level, str, subsystem)
      text = str.to_s
      text = text.delete("\0") if text.include?("\0")
      @ffi_misc.log(subsystem, level, text)
      nil
    end

    # The engine forwards each published log line here; the console keeps it.
    def new_log_entry(level, ticks, subsystem, str)
      @console.add_text(str, level)
      nil
    end

    # ---------------------------------------------------------------------
    # One frame and one simulation step
    # ---------------------------------------------------------------------

    def __sdl_tick__(milliseconds)
      GC.start
      @last_sdl_tick = milliseconds if @last_sdl_tick.nil?
      @sdl_tick = milliseconds
      # At most one accepted frame per 16 ms, however often the engine calls.
      return nil if milliseconds - @last_sdl_tick < 16
      tick_argv
      return nil if @no_tick
      __sdl_tick__simulation__
      if @simulation_speed && @simulation_speed != 1
        (@simulation_speed - 1).abs.times { __sdl_tick__simulation__ }
      end
      @last_sdl_tick = milliseconds
      nil
    rescue Exception => e
      @last_tick_exception_global_at = Kernel.global_tick_count
      @is_inside_tick = false
      announce_exception_files
      pretty_print_exception_and_export! e
      pause!
      nil
    end

    def __sdl_tick__simulation__
      load_main_rb
      tick_hotload
      tick_autotest
      process_argsv
      calc_wrapper
      if @startup_syntax_error && @args.tick_count == 0
        error = @startup_syntax_error
        @startup_syntax_error = nil
        raise "** Failed to reload #{error[:file]}.\n#{error[:error]}\n\n"
      end
    end

    def calc_wrapper
      if @slowmo_factor && @slowmo_factor != 1
        @slowmo_factor_debounce = @slowmo_factor if @slowmo_factor_debounce.nil?
        if @slowmo_factor_debounce > 0
          @slowmo_factor_debounce -= 1
        else
          @slowmo_factor_debounce = nil
        end
      end
      tick_nox_engine_before
      tick_usr_engine
      tick_nox_engine_after
      # A speed other than 1 lasts only while a replay runs.
      @simulation_speed = 1 if !@recording.is_replaying? && @simulation_speed != 1
    end

    def skip_tick_usr_engine?
      return true if @paused
      return true if quit_after_startup_eval?
      return true if @controller_config.should_tick?
      return true unless @slowmo_factor_debounce.nil?
      return true if @load_status != :ready
      return true if @is_reloading
      return true if @reload_debounce > 0
      false
    end

    def slowmo_countdown_running?
      !@slowmo_factor_debounce.nil?
    end

    def tick_nox_engine_before
      skipping = skip_tick_usr_engine?
      @recording.stage_replay_values unless skipping
      clear_draw_passes
      @args.inputs.deliver_deferred_edges! unless slowmo_countdown_running?
      @args.inputs.keyboard.age_released_keys! unless slowmo_countdown_running?
      @args.inputs.http_requests.replace(@http_requests)
      Kernel.global_tick_count += 1 if @load_status == :ready
      @console.tick(@args) unless take_screenshot
      tick_notification
      tick_download_stb_rb
      if @platform != "iOS" && @platform != "Steam Deck" && !@controller_config.disabled? &&
         Kernel.tick_count >= 0
        @controller_config.tick(@args)
      end
      @recording.tick(@args) unless skipping
      draw_replay_cursor if @recording.is_replaying?
      @remote_hotload_client_wrapper.tick(@args)
      @args.state.__touched__ = false
      return if skipping
      Kernel.tick_count += 1
      @args.state.tick_count = Kernel.tick_count
      callback = @scheduled_callbacks[Kernel.tick_count]
      callback.call if callback
    end

    def tick_usr_engine
      return if skip_tick_usr_engine?
      @slowmo_was_invoked = false
      $perf_counter_outputs_push_count = 0
      $perf_counter_primitive_is_array = 0
      if @reset_next_tick_flag
        @reset_next_tick_flag = false
        reset(@reset_next_tick_rng_override, seed: @reset_next_tick_seed)
      end
      if !@pixel_primed && @args.state.tick_count == 0
        prime_pixel_texture
      else
        tick_core
      end
      if !@slowmo_was_invoked && @slowmo_factor != 1
        notify! "Simulation loop has been returned to 60 fps."
        @slowmo_factor = 1
      end
    end

    # The first step that would run the game draws a white 1280x1280 render
    # target named :pixel instead; sprites without a path draw with it.
    def prime_pixel_texture
      pixel = @args.render_target(:pixel)
      pixel.transient = false
      pixel.width = 1280
      pixel.height = 1280
      pixel.solids << { x: 0, y: 0, w: 1280, h: 1280, r: 255, g: 255, b: 255 }
      @args.outputs.sprites << { x: 0, y: 0, w: 1, h: 1, path: :pixel }
      Kernel.global_tick_count = -1
      @pixel_primed = true
      Kernel.tick_count = -1
    end

    def tick_core
      @is_inside_tick = true
      $top_level.tick(@args) if Kernel.tick_count >= 0
      @is_inside_tick = false
    end

    def tick_nox_engine_after
      $http_server_secret = nil
      @api.tick(@args)
      tick_framerate
      @args.outputs.target = nil
      @args.passes << @args.outputs
      @args.passes.each { |pass| pass.tick }
      reject_expired_http_requests
      @args.audio = {} unless @args.audio.is_a?(Hash)
      tick_legacy_sounds
      @args.inputs.keyboard.age_pressed_keys! unless slowmo_countdown_running?
      clear_inputs
      if Kernel.global_tick_count == 1 && !@server_started
        start_server! port: devserver_port, enable_in_prod: false
      end
      # Touch points are new for one tick, slow motion or not.
      @args.inputs.touch.each_value { |touch| touch.first_tick_down = false }
      @args.temp_state.clear!
    end

    # Per-tick inputs are visible to exactly one game tick.
    def clear_inputs
      @files_reloaded.clear
      @reloaded_files.clear
      return if slowmo_countdown_running?
      inputs = @args.inputs
      inputs.controllers.each do |controller|
        controller.key_down.clear
        controller.key_up.clear
        controller.active = false
      end
      inputs.mouse.clear
      inputs.text.clear
      inputs.http_requests.clear
      inputs.keyboard.active = false
      inputs.mouse.active = false
    end

    # Drops this tick's render targets, pixel arrays and passes and empties
    # the per-tick collections of every pass (kept during a slow-motion
    # countdown, so the last picture stays on screen).
    def clear_draw_passes
      @args.clear_draw_passes(!slowmo_countdown_running?)
    end

    def draw_replay_cursor
      mouse = @args.inputs.mouse
      x = mouse.x
      y = mouse.y
      reserved = @args.outputs.reserved
      reserved << { x: x - 5, y: y - 5, w: 10, h: 10, r: 0, g: 0, b: 0, primitive_marker: :border }
      reserved << { x: x - 6, y: y - 6, w: 12, h: 12, r: 255, g: 255, b: 255, primitive_marker: :border }
      click = mouse.click || mouse.previous_click
      return unless click && click.respond_to?(:created_at_elapsed)
      elapsed = click.created_at_elapsed
      return if elapsed > 12
      perc = NOX::Easing.ease(0, elapsed, 12, :flip, :quint, :flip)
      [40, 42].each_with_index do |size, index|
        s = size * perc
        color = index == 0 ? 0 : 255
        reserved << { x: click.x - s / 2, y: click.y - s / 2, w: s, h: s,
                      r: color, g: color, b: color, primitive_marker: :border }
      end
    end

    def devserver_port
      value = @ffi_misc.cvar_get("devserver.port")
      port = value.to_i
      port > 0 ? port : 9001
    end

    # ---------------------------------------------------------------------
    # Game-facing controls
    # ---------------------------------------------------------------------

    def inside_tick?
      @is_inside_tick ? true : false
    end

    def pause!
      @paused = true
    end

    def unpause!
      clear_draw_passes
      framerate_reset
      @paused = false
    end

    def paused?
      @paused ? true : false
    end

    def production?
      @production ? true : false
    end

    def version
      NOX_VERSION
    end

    PLATFORM_TAGS = {
      "Mac OS X" => [:desktop, :macos, :osx, :mac, :macosx],
      "Windows" => [:desktop, :windows, :win],
      "Linux" => [:desktop, :linux, :nix],
      "Emscripten" => [:web, :wasm, :html, :emscripten],
      "iOS" => [:mobile, :ios],
      "Android" => [:mobile, :android],
      "Steam Deck" => [:steamdeck, :steam_deck],
    }

    # True for the current platform's name or one of its tags.
    def platform?(value)
      return true if value == @platform
      tags = PLATFORM_TAGS[@platform] || []
      tags.include?(value)
    end

    def slowmo!(factor, should_notify = true)
      @slowmo_was_invoked = true
      factor = factor.to_i
      factor = 1 if factor < 1
      return if factor == @slowmo_factor
      if factor != 1
        message = "Simulation loop slowed down to #{(60 / factor).to_i} fps."
        notify! message if should_notify
        log_info "#{message} ~args.nox.slowmo! #{factor}~"
      else
        log_info "~def tick args~ SlowMo factor has been set to normal speed."
      end
      @slowmo_factor = factor
      @slowmo_factor_debounce = nil
    end

    def schedule_callback(tick_count, callback = nil, &block)
      callback ||= block
      if @scheduled_callbacks[tick_count]
        raise "Callback has already been scheduled for tick #{tick_count}. If you meant to do this, execute $nox.scheduled_callbacks.clear first."
      end
      @scheduled_callbacks[tick_count] = callback
    end

    def set_rng(value)
      if @recording.is_recording? || @recording.is_replaying?
        log_info "* WARNING:\nAttempting to set the RNG was ignored because you are either in record or replay mode.\n\n"
        return nil
      end
      @seed = value
      srand(value)
      log_debug "RNG seed has been set to #{value}.", "Engine"
      nil
    end

    def request_quit
      log_info "* INFO: Quit requested (#{Kernel.global_tick_count}).", "Engine"
      @quit_requested = true
    end

    def quit_requested?
      @quit_requested
    end

    # The process exit status the engine's shutdown uses: 0 normally, 1 when
    # a --test run had failures (or found no test to run).
    def exit_status
      @exit_status
    end

    def exit_status=(value)
      @exit_status = value.to_i
    end

    # Called once by the engine at shutdown.
    def quit!
      if cli_arguments.key?(:record) && @recording.is_recording?
        @recording.stop_recording("replay_#{Time.now.to_i}.txt")
      end
      @console.save_history
      @http_requests.dup.each { |request| request.reject }
      nil
    end

    def reset_next_tick(rng_override = nil, seed: @seed)
      @reset_next_tick_flag = true
      @reset_next_tick_rng_override = rng_override
      @reset_next_tick_seed = seed
    end

    def reset(rng_override = nil, seed: @seed, include_sprites: true)
      return nil if Kernel.tick_count <= 0 && !@paused
      __reset__(rng_override, seed: seed, include_sprites: include_sprites)
      unpause!
      nil
    end

    def __reset__(rng_override = nil, seed: @seed, include_sprites: true)
      # At most one reset per global tick; a game's reset hook calling
      # $nox.reset again lands here too.
      return nil if @is_resetting == Kernel.global_tick_count
      return nil if @last_reset_performed_at == Kernel.global_tick_count && @load_status == :ready
      @is_resetting = Kernel.global_tick_count
      @last_reset_performed_at = Kernel.global_tick_count

      $warn_array_primitives = false
      $warn_array_primitives_caller_lookup = {}
      if !$nil_punning_disabled && nil.respond_to?(:unassign_method_missing)
        nil.unassign_method_missing
      end

      framerate_reset
      NOX::Entity.strict_entities.clear if NOX::Entity.respond_to?(:strict_entities)
      NOX::Trace.untrace_all! if NOX::Trace.respond_to?(:untrace_all!)
      @files_reloaded = [] unless @files_reloaded.is_a?(Array)
      @reloaded_files = [] unless @reloaded_files.is_a?(Array)
      @paused = false if @paused.nil?
      @time_per_tick ||= 16

      if @load_status == :ready && Kernel.global_tick_count > 1000
        mark_ruby_file_for_reload "app/main.rb"
      end

      if @args
        @args.state.clear!
        reset_sprites unless include_sprites == false
        @args.reset
        clear_draw_passes
        Kernel.tick_count = -1
        $top_level.reset if $top_level.respond_to?(:reset)
      end

      unpause!
      show_cursor
      @console.hide
      @console.forget_toasts

      set_rng(seed || rng_override || Time.now.to_i)

      @is_resetting = false
      @pin_to_30_fps = false
      @framerate_pin_grace_period = false
      @args.inputs.keyboard.clear if @args
      @args.grid.origin_bottom_left! if @args

      if @is_inside_tick
        @last_reset_global_at = Kernel.global_tick_count
        @last_reset_caller = caller
      end

      NOX::Entity.reset_id! if NOX::Entity.respond_to?(:reset_id!)
      nil
    end

    # Unloads every file of the sprites directory from the texture cache.
    def reset_sprites
      return if Kernel.global_tick_count <= 0
      return unless @ffi_draw.respond_to?(:unload_sprite)
      directory = @ffi_misc.cvar_get("game_metadata.sprites_directory").to_s
      directory = "sprites" if directory.strip.empty?
      list_files_recursively(directory).each { |path| @ffi_draw.unload_sprite(path) }
    end

    def list_files_recursively(directory)
      found = []
      pending = [directory]
      until pending.empty?
        current = pending.shift
        (@ffi_file.list(current) || []).each do |name|
          next if name.start_with?(".")
          path = "#{current}/#{name}"
          info = @ffi_file.stat(path)
          if info && info[:file_type] == :directory
            pending << path
          else
            found << path
          end
        end
      end
      found
    end

    def disable_nil_punning!
      if @is_inside_tick
        raise "* ERROR: Can't call disable_nil_punning inside tick.\nCall it outside of tick, for example:\n\n  def boot args\n    args.nox.disable_nil_punning!\n  end\n"
      end
      $nil_punning_disabled = true
      reset
    end

    def enable_nil_punning!
      if @is_inside_tick
        raise "* ERROR: Can't call ~enable_nil_punning~ inside tick.\nCall it outside of tick, for example:\n\n  def boot args\n    args.nox.enable_nil_punning!\n  end\n"
      end
      $nil_punning_disabled = false
      reset
    end

    # ---------------------------------------------------------------------
    # Console helpers
    # ---------------------------------------------------------------------

    def show_console(reason = nil)
      @console.show(reason)
    end

    def hide_console
      @console.hide
    end

    def toast(id, *messages)
      @console.toast(id, *messages)
    end

    # ---------------------------------------------------------------------
    # Exception report
    # ---------------------------------------------------------------------

    def pretty_print_exception_and_export!(e)
      text = format_exception_text(e)
      log_error "#{text} (#{Kernel.global_tick_count})"
      export_exception_and_state!(text)
      @exception_occured = true
      @console.show(@is_reloading ? :exception_on_load : :exception)
      message = e.message.to_s
      marker = "** docs: "
      command = if message.include?(marker)
                  message[(message.index(marker) + marker.length)..-1].strip
                else
                  "$nox.reset seed: #{@seed}"
                end
      unless @console.command_set_at == Kernel.global_tick_count
        @console.set_command_silent(command)
      end
      nil
    end

    # The exception text of the report. An exception raised while the engine
    # loaded a file (__load_failed__) is headed by the file's name.
    def format_exception_text(e)
      text = exception_body_text(e)
      return text unless @loading_failed_path
      "* EXCEPTION WHILE LOADING =#{@loading_failed_path}=: the code after the failing line did not run.\n" \
      "Fix the file and save it: it is loaded again and the game continues.\n\n#{text}"
    end

    def exception_body_text(e)
      message = e.message.to_s
      backtrace = (e.backtrace || []).join("\n")
      if message.include?("uninitialized constant") && other_reload_pending?(@loading_failed_path)
        "* RELOAD EXCEPTION: ~require~ order might not be valid.\n" \
        "~require~ is asynchronous: a required file is loaded when the engine next\n" \
        "processes its reload list, not inside the call to ~require~. Code at the top\n" \
        "level of a file can therefore not use constants of a file it requires.\n" \
        "Move such code into methods (for example ~boot~ or ~tick~), or require the\n" \
        "dependency in an earlier file.\n\n" \
        "#{message}\n#{backtrace}"
      elsif @last_reset_global_at && @last_reset_global_at >= 0 &&
            Kernel.global_tick_count - @last_reset_global_at <= 2
        "* EXCEPTION POSSIBLY CAUSED BY CALLING ~nox.reset~: maybe use ~$nox.reset_next_tick~ instead.\n" \
        "~$nox.reset~ was called inside of ~tick~, which clears ~args.state~ in the middle\n" \
        "of the tick. Code after the call then reads values that no longer exist.\n\n" \
        "#{single_exception_text(message, backtrace)}"
      elsif $trace_enabled && NOX::Trace.respond_to?(:last_traced_method)
        "* ERROR:\nThe exception happened while tracing ~#{NOX::Trace.last_traced_method}~.\n" \
        "Call stack:\n#{NOX::Trace.call_stack_text}\n\n#{single_exception_text(message, backtrace)}"
      else
        single_exception_text(message, backtrace)
      end
    end

    # A load other than `loading_path` (the file that failed, nil for an
    # exception in tick) is still queued or running: a constant missing now
    # may come from a file that has not been loaded yet.
    def other_reload_pending?(loading_path)
      reload_history_pending.keys.any? { |path| path != loading_path }
    end

    def single_exception_text(message, backtrace)
      if message.include?("\n")
        "* EXCEPTION:\n#{message}\n#{backtrace}"
      else
        "* EXCEPTION: #{message}\n#{backtrace}"
      end
    end

    # Each game's exception files go to a folder of its own, so games
    # started from the same engine folder do not overwrite each other's.
    def exception_directory
      "logs/exceptions/#{NOX::Backup.game_folder_name}"
    end

    def exception_file_path(name)
      "#{exception_directory}/#{name}"
    end

    # The tick of args.state the game-state file is named after.
    def exception_state_tick
      @args.state.tick_count
    rescue Exception
      Kernel.tick_count
    end

    def announce_exception_files
      log_info "Game state and exception will be written to " \
               "#{exception_file_path("game_state_#{exception_state_tick}.txt")} and " \
               "#{exception_file_path("current.txt")}."
    end

    def export_exception_and_state!(text)
      tick = @args.state.tick_count
      comments = text.to_s.split("\n").map { |line| "# #{line}" }.join("\n")
      contents = "#{comments}\n\nGame State:\n#{NOX::Serialize.inspect_text(@args.serialize)}"
      @ffi_file.write_root(exception_file_path("current.txt"), contents)
      @ffi_file.write_root(exception_file_path("game_state_#{tick}.txt"), contents)
    rescue Exception => export_error
      log_error "* ERROR:\nExporting the game state failed:\n\nExport exception: #{export_error}.\n\n" \
                "Original comments: #{text || "(none)"}.\n\n" \
                "Please report this error (with the steps that led to it) to the Marrowlark developers."
    end

    # ---------------------------------------------------------------------
    # Framerate, window and renderer-facing calls
    # ---------------------------------------------------------------------

    def current_fps(simulation_fps, rendering_fps)
      @current_framerate_calc = simulation_fps
      @current_framerate_render = rendering_fps
      nil
    end

    def passes
      @args.passes
    rescue Exception => e
      pretty_print_exception_and_export! e
      pause!
      []
    end

    def take_screenshot
      !@args.outputs.screenshots.empty?
    end

    def target(pass)
      pass ? pass.target : nil
    end

    def render_transient(pass)
      return false if pass.nil? || pass.transient.nil?
      pass.transient
    end

    def render_width(pass)
      pass ? pass.width : 0
    end

    def render_height(pass)
      pass ? pass.height : 0
    end

    def background_color
      @args.outputs.background_color
    end

    # ---------------------------------------------------------------------
    # Development HTTP server
    # ---------------------------------------------------------------------

    def start_server!(port:, enable_in_prod:)
      return nil if @server_started
      return nil if @production && !enable_in_prod
      @server_started = true
      return nil unless @ffi_misc.respond_to?(:httpserver_init)
      @ffi_misc.httpserver_init(port)
      nil
    end

    def new_http_request(address, method, uri, headers, body, reqcptr)
      request = HTTPRequest.new(address, method, uri, headers, body, reqcptr)
      @http_requests << request
      request
    end

    def http_respond(request, reqcptr, code, body, headers_hash)
      @http_requests.delete(request)
      return nil if reqcptr.nil?
      return nil unless @ffi_misc.respond_to?(:http_respond)
      header_lines = (headers_hash || {}).map { |name, value| "#{name}: #{value}" }
      @ffi_misc.http_respond(reqcptr, code, body, header_lines)
    end

    def reject_expired_http_requests
      return nil if @http_requests.empty?
      expired = @http_requests.select { |r| r.ignore_tick_count <= Kernel.tick_count && r.pending? }
      expired.each { |request| request.reject }
    end

    # ---------------------------------------------------------------------
    # Window and cursor
    # ---------------------------------------------------------------------

    def show_cursor
      return nil if @cursor_shown
      @cursor_shown = true
      @ffi_draw.toggle_cursor(true) if @ffi_draw.respond_to?(:toggle_cursor)
    end

    def hide_cursor
      return nil unless @cursor_shown
      @cursor_shown = false
      @ffi_draw.toggle_cursor(false) if @ffi_draw.respond_to?(:toggle_cursor)
    end

    def cursor_shown?
      @cursor_shown
    end
  end
end

NOXRuntime = NOX::Runtime

# TICK { ... } defines a compact tick that draws into a 160x90 render target
# named :scene, scaled up to the whole screen (for very short games).
def $top_level.TICK(&block)
  $__tick_block__ = block
  $top_level.define_singleton_method(:tick) do |args|
    # Redrawn every tick and used only in that tick: transient, so the
    # renderer does not read its pixels back each frame.
    scene = args.outputs[:scene].transient!
    scene.w = 160
    scene.h = 90
    args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 720, path: :scene }
    $__tick_block__.call(args, scene)
  end
end
