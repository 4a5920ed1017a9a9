# Run by godot3-server -s from the Godot project that run.mjs writes: loads
# each SpriteFrames resource listed in res://expect.json with Godot's own
# loader and checks it against what the test expects. Every animation must
# be there, looped, at its speed, with its frames in order; every frame an
# AtlasTexture with filter_clip on, whose region, cut out of its page with
# Godot's Image and put at its margin into a picture of the source frame's
# size, gives the source frame's pixels. With trim, the margin must be
# where the source frame's visible pixels are (Image.get_used_rect). Prints
# "passed" or "FAILED" for each file; exits 1 when a file meant to pass
# failed or one broken on purpose passed.
extends SceneTree

var pixels_compared = 0

func _init():
	var file = File.new()
	if file.open("res://expect.json", File.READ) != OK:
		print("cannot read res://expect.json")
		quit(2)
		return
	var parsed = JSON.parse(file.get_as_text())
	file.close()
	var wrong = 0
	for entry in parsed.result:
		var problems = check_file(entry)
		var failed = problems.size() > 0
		if failed != entry["broken"]:
			wrong += 1
		var verdict = "FAILED " if failed else "passed "
		var note = " (broken on purpose)" if entry["broken"] else ""
		print(verdict + entry["tres"] + note)
		for k in range(min(problems.size(), 3)):
			print("  " + problems[k])
	print("pixels compared: %d" % pixels_compared)
	if parsed.result.size() > 0 and not played_as_the_readme_says():
		wrong += 1
	quit(1 if wrong > 0 else 0)

# The README's code for Godot 3 (run.mjs holds the README to the lines
# between the markers), run on the README's hero.tres.
func played_as_the_readme_says():
	if not File.new().file_exists("res://hero.tres"):
		print("FAILED the README's hero.tres was not written")
		return false
	# README godot3 begins
	var hero = AnimatedSprite.new()
	hero.frames = load("res://hero.tres")
	hero.play("walk")
	root.add_child(hero)
	# README godot3 ends
	var walk = hero.frames.get_frame_count("walk")
	var ok = hero.is_playing() and hero.animation == "walk" and walk == 8 and hero.frames.get_animation_speed("walk") > 12
	print(("passed" if ok else "FAILED") + " the README's code plays walk (%d frames)" % walk)
	return ok

func check_file(entry):
	var frames = ResourceLoader.load(entry["tres"], "", true)
	if frames == null or not (frames is SpriteFrames):
		return ["Godot cannot load " + entry["tres"] + " as SpriteFrames"]
	var problems = []
	var names = Array(frames.get_animation_names())
	names.sort()
	var wanted = []
	for animation in entry["animations"]:
		wanted.append(animation["name"])
	wanted.sort()
	if names != wanted:
		problems.append("animations %s, not %s" % [names, wanted])
	var sheets = {}
	var pages = {}
	for animation in entry["animations"]:
		var name = animation["name"]
		if not frames.has_animation(name):
			continue
		var speed = frames.get_animation_speed(name)
		if abs(speed - animation["speed"]) > 1e-5 * animation["speed"]:
			problems.append("%s: speed %f, not %f" % [name, speed, animation["speed"]])
		if not frames.get_animation_loop(name):
			problems.append("%s does not loop" % name)
		var count = frames.get_frame_count(name)
		if count != animation["frames"].size():
			problems.append("%s: %d frames, not %d" % [name, count, animation["frames"].size()])
			continue
		for i in range(count):
			var texture = frames.get_frame(name, i)
			var problem = check_frame(texture, animation["frames"][i], sheets)
			if problem != "":
				problems.append("%s frame %d: %s" % [name, i, problem])
			elif texture.atlas:
				pages[texture.atlas.resource_path] = true
	var used = pages.keys()
	used.sort()
	var listed = entry["pages"].duplicate()
	listed.sort()
	if problems.empty() and used != listed:
		problems.append("pages %s, not %s" % [used, listed])
	return problems

# "" when texture shows the source frame as want says, else what is wrong.
func check_frame(texture, want, sheets):
	if not (texture is AtlasTexture):
		return "not an AtlasTexture"
	if not texture.filter_clip:
		return "filter_clip is off"
	if texture.atlas == null:
		return "no texture"
	var page = texture.atlas.resource_path
	if not sheets.has(page):
		var image = Image.new()
		if image.load(ProjectSettings.globalize_path(page)) != OK:
			return "cannot load the page " + page
		image.convert(Image.FORMAT_RGBA8)
		sheets[page] = image
	var sheet = sheets[page]
	var source = Image.new()
	if source.load(want["source"]) != OK:
		return "cannot load the source " + want["source"]
	source.convert(Image.FORMAT_RGBA8)
	var size = source.get_size()
	var kept = source.get_used_rect() if want["trim"] else Rect2(Vector2(), size)
	var region = texture.region
	var margin = texture.margin
	if region.size != kept.size:
		return "region %s, not of size %s" % [region, kept.size]
	if margin != Rect2(kept.position, size - kept.size):
		return "margin %s, not %s" % [margin, Rect2(kept.position, size - kept.size)]
	if region.position.x < 0 or region.position.y < 0 or region.end.x > sheet.get_width() or region.end.y > sheet.get_height():
		return "region %s lies outside %s of %s" % [region, page, sheet.get_size()]
	var shown = Image.new()
	shown.create(int(size.x), int(size.y), false, Image.FORMAT_RGBA8)
	shown.blit_rect(sheet, region, margin.position)
	shown.lock()
	source.lock()
	for y in range(int(size.y)):
		for x in range(int(size.x)):
			var got = shown.get_pixel(x, y)
			var expected = source.get_pixel(x, y)
			pixels_compared += 1
			# A pixel that shows nothing is the same whatever its colour.
			if got.a8 == 0 and expected.a8 == 0:
				continue
			if got.to_rgba32() != expected.to_rgba32():
				return "pixel (%d, %d) is %s, not %s" % [x, y, got.to_html(), expected.to_html()]
	return ""
