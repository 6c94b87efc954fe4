# NOX::Runtime::DownloadStbRb: fetches a Ruby source file over HTTP into the
# game directory (`$nox.download_stb_rb(url, file_name)`), for sharing small
# helper libraries. The request runs through the engine's HTTP client; every
# 60th tick the pending downloads are polled and finished ones written.
# Simulation thread.
module NOX
  class Runtime
    module DownloadStbRb
      def download_stb_rb(url, file_name = nil)
        file_name ||= "lib/#{url.to_s.split("/").last}"
        request = http_get(url)
        if request.nil?
          log_error "* ERROR: Could not start downloading #{url}."
          return nil
        end
        (@pending_stb_downloads ||= []) << { url: url, file_name: file_name, request: request }
        log_info "* INFO: Downloading #{url} to =#{file_name}=."
        request
      end

      def tick_download_stb_rb
        return nil if @pending_stb_downloads.nil? || @pending_stb_downloads.empty?
        return nil unless Kernel.global_tick_count % 60 == 0
        finished = @pending_stb_downloads.select { |download| download[:request][:complete] }
        finished.each do |download|
          @pending_stb_downloads.delete(download)
          request = download[:request]
          if request[:http_response_code] == 200
            @ffi_file.write(download[:file_name], request[:response_data])
            log_info "* INFO: Downloaded #{download[:url]} to =#{download[:file_name]}=. Add ~require \"#{download[:file_name]}\"~ to use it."
          else
            log_error "* ERROR: Downloading #{download[:url]} failed (HTTP #{request[:http_response_code]})."
          end
        end
        nil
      end

      # Starts an HTTP GET through the engine; nil when the engine has no
      # HTTP client or did not start the request.
      def http_get(url, extra_headers = nil)
        return nil unless @ffi_misc.respond_to?(:http_get)
        callbacks = NOX::Runtime::HTTPCallbacks.new
        callbacks.ready(@ffi_misc.http_get(callbacks, url, extra_headers))
      end
    end
  end
end
