"""The JSON documents: the library's own texts, read back, and through the store."""

import json

import pytest

import dravretention as dr
from dravretention import NOT_CONFIGURED, Policy

FULL = Policy(policy_type=5, keep_hourly=24, keep_daily=7, keep_weekly=4, keep_monthly=12,
              keep_yearly=2, keep_last=10)
FULL_DOCUMENT = ('{ "prefix": "tank", "name": "home", "policyType": 5, "hourly": 24, '
                 '"daily": 7, "weekly": 4, "monthly": 12, "yearly": 2, "recently": 10 }')


def test_policy_document_is_the_librarys_text_and_reads_back():
    assert dr.policy_to_json("tank", "home", FULL) == FULL_DOCUMENT
    assert dr.policy_from_json(FULL_DOCUMENT) == ("tank", "home", FULL)


def test_timezone_document_reads_back_and_is_cut_to_79_bytes():
    text = dr.timezone_to_json("tank", "home", "UTC0")
    assert json.loads(text) == {"prefix": "tank", "name": "home", "posixTz": "UTC0"}
    assert dr.timezone_from_json(text) == ("tank", "home", "UTC0")
    long_zone = json.dumps({"prefix": "p", "name": "n", "posixTz": "x" * 100})
    assert dr.timezone_from_json(long_zone) == ("p", "n", "x" * 79)


@pytest.mark.parametrize("text", [
    "", "[]", "{}", "not json", '{"prefix": "tank"}',
    FULL_DOCUMENT.replace('"weekly": 4, ', ""),
])
def test_a_text_that_is_no_policy_document_fails(text):
    with pytest.raises(dr.Error, match="not JSON, or a member missing"):
        dr.policy_from_json(text)


def test_a_nul_inside_a_json_string_is_refused_with_its_code():
    with pytest.raises(dr.Error) as caught:
        dr.policy_from_json(FULL_DOCUMENT.replace('"home"', '"ho\\u0000me"'))
    assert caught.value.code == dr.CORE_ERR_BAD_ARGUMENT


def test_documents_through_the_store():
    dr.json_set_policy(FULL_DOCUMENT)
    dr.json_set_timezone(dr.timezone_to_json("tank", "home", "UTC0"))
    # Any document that names the pair will do as the request.
    assert dr.json_get_policy(FULL_DOCUMENT) == FULL_DOCUMENT
    assert json.loads(dr.json_get_timezone('{"prefix": "tank", "name": "home"}'))["posixTz"] \
        == "UTC0"
    assert dr.get_policy("tank", "home") == FULL
    assert dr.json_get_timezone('{"prefix": "tank", "name": "other"}') is NOT_CONFIGURED
    with pytest.raises(dr.Error):
        dr.json_get_policy('{"prefix": "tank"}')
    with pytest.raises(dr.Error):
        dr.json_set_policy(FULL_DOCUMENT.replace('"recently": 10', '"recent": 10'))
    assert dr.get_policy("tank", "home") == FULL


def test_non_ascii_names_round_trip():
    dr.set_policy("tänk", "hôme", FULL)
    assert dr.policy_from_json(dr.json_get_policy(
        dr.policy_to_json("tänk", "hôme", Policy())))[:2] == ("tänk", "hôme")


def test_documents_are_checked_as_set_policy_and_set_timezone_check():
    def document(**fields):
        return dr.policy_to_json("tank", "home", Policy(**fields))

    keeps_nothing, stray = document(policy_type=1), document(policy_type=2)
    for text, error, message in [
            (keeps_nothing, dr.PruneAllError, "the rules keep nothing (policy type 1: hourly 0"),
            (document(keep_daily=7), dr.PolicyError, "daily 7 has no effect: policy type 0"),
            (stray, dr.PolicyError, "policy type 2 holds 0x2, which is no rule")]:
        with pytest.raises(error) as caught:
            dr.json_set_policy(text)
        assert str(caught.value).startswith(message)
    assert str(caught.value) == str(pytest.raises(dr.PolicyError, dr.set_policy, "tank", "home",
                                                  Policy(policy_type=2)).value)
    with pytest.raises(dr.PolicyError, match="policy type 2 holds 0x2"):
        dr.json_set_policy(stray, allow_prune_all=True)
    with pytest.raises(dr.PruneAllError):
        dr.json_set_policy(stray, lenient=True)
    zone = dr.timezone_to_json("tank", "home", "Europe/paris")
    with pytest.raises(ValueError, match="did you mean Europe/Paris\\?") as refused:
        dr.json_set_timezone(zone)
    assert str(refused.value) == dr.zone_problem("Europe/paris")
    assert (dr.get_policy("tank", "home"), dr.get_timezone("tank", "home")) == \
        (NOT_CONFIGURED, NOT_CONFIGURED)
    # The escapes of set_policy and set_timezone.
    dr.json_set_policy(keeps_nothing, allow_prune_all=True)
    assert dr.get_policy("tank", "home") == Policy(policy_type=1)
    dr.json_set_policy(stray, lenient=True, allow_prune_all=True)
    assert dr.get_policy("tank", "home") == Policy(policy_type=2)
    dr.json_set_timezone(zone, lenient=True)
    assert dr.get_timezone("tank", "home") == "Europe/paris"
    with pytest.raises(dr.Error, match="json_set_policy failed.*not JSON, or a member missing"):
        dr.json_set_policy('{"prefix": "tank"}')
