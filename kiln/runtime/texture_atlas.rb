# NOX::Runtime::TextureAtlas: the table of high-resolution variants of the
# game's sprites ("hero.png" with "hero@200.png" beside it), asked for once
# at boot when high-resolution textures are enabled. Main thread, at boot.
module NOX
  class Runtime
    module TextureAtlas
      ATLAS_SCALES = [100, 125, 150, 200, 250, 300, 400]
      # Which scale stands in when a variant is missing, in order of preference.
      ATLAS_FALLBACKS = { 125 => [100], 150 => [100], 200 => [100], 250 => [125, 100],
                          300 => [150, 100], 400 => [200, 100] }

      def normalize_sprites_directory(directory)
        directory = directory.to_s.strip
        if directory.empty? || directory == "." || directory == "./" || directory.include?("..")
          return "sprites"
        end
        directory = directory[1..-1] if directory.start_with?("/")
        directory = directory[0..-2] if directory.end_with?("/")
        directory.empty? ? "sprites" : directory
      end

      def get_texture_atlas(sprites_directory)
        directory = normalize_sprites_directory(sprites_directory)
        debug = cli_arguments.key?(:debug_texture_atlases)
        if debug
          log_info "* DETERMINING TEXTURE ATLASES - Begin: #{Time.now}"
          log_info "* DETERMINING TEXTURE ATLASES - Search Directory: #{directory}"
        end
        files = texture_atlas_files(directory, "")
        groups = {}
        files.each do |relative|
          parsed = parse_atlas_file_name(relative)
          key = "#{parsed[:directory]}|#{parsed[:base]}"
          (groups[key] ||= {})[parsed[:scale]] = "#{directory}/#{relative}"
        end
        atlas = {}
        groups.each_value do |variants|
          next unless variants[100] && variants.size > 1
          entry = {}
          ATLAS_SCALES.each do |scale|
            path = variants[scale]
            chosen = scale
            (ATLAS_FALLBACKS[scale] || []).each do |fallback|
              break if path
              path = variants[fallback]
              chosen = fallback
            end
            entry[:"texture_#{scale}"] = path
            entry[:"texture_#{scale}_scale_enum"] = chosen
          end
          atlas[variants[100]] = entry
        end
        log_info "* DETERMINING TEXTURE ATLASES - End: #{Time.now}" if debug
        atlas
      end

      # Every file below `root`, as paths relative to it; directories whose
      # name starts with "." are skipped.
      def texture_atlas_files(root, relative)
        found = []
        directory = relative.empty? ? root : "#{root}/#{relative}"
        (@ffi_file.list(directory) || []).each do |name|
          child = relative.empty? ? name : "#{relative}/#{name}"
          info = @ffi_file.stat("#{root}/#{child}")
          next unless info
          if info[:file_type] == :directory
            next if name.start_with?(".")
            found.concat(texture_atlas_files(root, child))
          else
            found << child
          end
        end
        found
      end

      # "ui/hero@200.png" -> { directory: "ui", base: "hero", scale: 200, extension: "png" }
      def parse_atlas_file_name(relative)
        slash = relative.rindex("/")
        directory = slash ? relative[0...slash] : ""
        base_name = slash ? relative[(slash + 1)..-1] : relative
        dot = base_name.rindex(".")
        if dot.nil? || dot == 0
          name = base_name
          extension = ""
        else
          name = base_name[0...dot]
          extension = base_name[(dot + 1)..-1]
        end
        scale = 100
        base = name
        at = name.rindex("@")
        if at
          digits = name[(at + 1)..-1]
          if !digits.empty? && digits.each_char.all? { |c| c >= "0" && c <= "9" }
            base = name[0...at]
            scale = digits.to_i
          end
        end
        { directory: directory, base: base, scale: scale, extension: extension }
      end
    end
  end
end
