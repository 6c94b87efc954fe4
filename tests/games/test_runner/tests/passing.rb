def test_add(args, assert)
  assert.equal! add(2, 3), 5
  assert.not_equal! add(2, 2), 5
end

def test_state_is_an_entity(args, assert)
  args.state.value ||= 7
  assert.true! args.state.value == 7
  assert.false! args.state.missing
end
