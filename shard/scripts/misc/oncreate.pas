{ Runs when a new character has been made, before its login is finished:
  PARAMETER1 is the new player's index, PARAMETER2 and PARAMETER3 the two
  choices of the creation screen (B, then A). }
uses Basic, Vrel, PrimitiveVrel;

begin
  Announce('a new character came into the world (player ' + PARAMETER1 +
    ', choices ' + PARAMETER3 + ' and ' + PARAMETER2 + ').');
end.
