# NOX::RemoteHotloadClient: keeps a game running on another device in step
# with the developer's machine. When the developer's game restarts it
# rewrites "boot.txt" in its backup folder ("tmp/src_backup/<game id>/");
# the client polls that file's time every few seconds and, when it changes,
# queues "app/main.rb" for reload.
# Ticked by the runtime only when remote hot loading is enabled.
module NOX
  class RemoteHotloadClient
    POLL_TICKS = 180
    attr_reader :last_boot_time

    def boot_file
      "#{$nox.backup_directory}/boot.txt"
    end

    def tick(args)
      return nil unless Kernel.global_tick_count > 0 && Kernel.global_tick_count % POLL_TICKS == 0
      boot_time = ($nox.ffi_file.read(boot_file) || "").strip
      if @last_boot_time && boot_time != @last_boot_time
        log_info "* INFO: The development game restarted; reloading =app/main.rb=."
        $nox.mark_ruby_file_for_reload("app/main.rb")
      end
      @last_boot_time = boot_time
      nil
    end
  end
end
