"""The records refuse what the C records cannot hold, before any call."""

import pytest

from dravretention import Policy, PolicyType, Reason, Target


@pytest.mark.parametrize("fields, error", [
    ({"keep_daily": -1}, ValueError),
    ({"keep_daily": 2**32}, ValueError),
    ({"policy_type": 2**31}, ValueError),
    ({"policy_type": -(2**31) - 1}, ValueError),
    ({"keep_daily": 1.0}, TypeError),
    ({"keep_daily": True}, TypeError),
])
def test_policy_out_of_the_records_range(fields, error):
    with pytest.raises(error):
        Policy(**fields)


def test_policy_type_is_kept_as_its_flags_whatever_it_was_given_as():
    for given in (PolicyType.PERIODIC | PolicyType.RECENT, 5):
        policy = Policy(policy_type=given)
        assert policy.policy_type == 5 and type(policy.policy_type) is PolicyType


@pytest.mark.parametrize("fields, error", [
    ({"id": "x" * 256, "time": 0}, ValueError),
    ({"id": "é" * 128, "time": 0}, ValueError),  # 256 bytes in UTF-8
    ({"id": "a\0b", "time": 0}, ValueError),
    ({"id": "a", "time": -1}, ValueError),
    ({"id": "a", "time": 2**64}, ValueError),
    ({"id": "a", "time": 1.5}, TypeError),
    ({"id": b"a", "time": 0}, TypeError),
])
def test_target_out_of_the_records_range(fields, error):
    with pytest.raises(error):
        Target(**fields)


def test_target_at_the_limits():
    Target("x" * 255, 2**64 - 1, user_lock=True)


def test_reason_bits_are_the_headers():
    assert [int(r) for r in Reason] == [1 << i for i in range(10)]
    assert not Reason(0)
